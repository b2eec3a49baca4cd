// A bare GTK 4 window beside which the updater's desktop front is measured:
// a title, a picture, a label, a progress bar and a button, nothing else.
//   bare_window LOGO.png
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  if (argc != 2 || !gtk_init_check()) return 1;
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "bare window");
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_box_append(GTK_BOX(box), gtk_picture_new_for_filename(argv[1]));
  gtk_box_append(GTK_BOX(box), gtk_label_new("KV-30 - version 1.00(kA) connected"));
  gtk_box_append(GTK_BOX(box), gtk_progress_bar_new());
  gtk_box_append(GTK_BOX(box), gtk_button_new_with_label("Update"));
  gtk_window_set_child(GTK_WINDOW(window), box);
  gtk_window_present(GTK_WINDOW(window));
  for (;;) g_main_context_iteration(nullptr, TRUE);
}
