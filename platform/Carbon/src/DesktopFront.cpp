// The desktop front: each shown window as a GTK 4 window, its controls as
// real widgets at their nib bounds, the nib's menu bar as a menu bar. GTK
// runs on the main thread's CFRunLoop (GLibLoop) and only there: changes
// made by other threads reach the widgets through a run-loop source, as
// on the terminal front, and a person's actions leave GTK's dispatch
// through another one, so that the window's handlers may block or sleep
// without GTK on the stack. State lines (KV30_HEADLESS_OUT, _IN) are the
// headless front's, which is kept inside.
#include <dirent.h>
#include <gtk/gtk.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "Front.h"
#include "GLibLoop.h"
#include "HeadlessFormat.h"
#include "LogCapture.h"
#include "LogoRaster.h"
#include "MenuKeys.h"

namespace carbon {
namespace {

constexpr char kStyle[] =
    "button.carbon { min-height: 0; padding: 2px 10px; }\n"
    ".carbon-opaque { background-color: black; }\n"
    ".carbon-output { margin: 0 16px 12px 16px; }\n"
    ".carbon-lines { padding: 2px 6px; }\n"
    "label.carbon-failure { color: #c01c28; font-weight: bold; }\n";

// The output area: about five lines, and never more rows than the capture
// keeps recent lines.
constexpr int kOutputHeight = 96;
constexpr std::size_t kOutputRows = LogCapture::kRecentLines;

// With no GPU, GL is drawn in software: the GL renderers cost some 170 MiB
// resident against 30 MiB for cairo, and even with cairo GDK loads the
// software GL driver (60 MiB) to pick its visual unless GL is turned off.
// GTK takes the choice only from its environment, which may be changed
// only while no other thread can read it: before main, where a display
// could make this the front.
__attribute__((constructor)) void chooseRenderer() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(x11 && *x11) && !(wayland && *wayland)) return;
  if (std::getenv("GSK_RENDERER")) return;
  bool gpu = false;
  if (DIR* dri = opendir("/dev/dri")) {
    while (dirent* e = readdir(dri))
      if (std::strncmp(e->d_name, "renderD", 7) == 0) gpu = true;
    closedir(dri);
  }
  if (gpu) return;
  setenv("GSK_RENDERER", "cairo", 0);
  setenv("GDK_DEBUG", "gl-disable", 0);
}

// The title with the key as its mnemonic; GTK's own underscores doubled.
std::string mnemonicLabel(const std::string& title, char key) {
  std::string out;
  bool marked = key == 0;
  for (char c : title) {
    if (!marked && std::tolower(static_cast<unsigned char>(c)) == std::tolower(static_cast<unsigned char>(key))) {
      out += '_';
      marked = true;
    }
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

GdkTexture* textureOf(CGImageRef image) {
  Raster r = rasterOf(image);
  if (r.pixels.empty()) return nullptr;
  static_assert(sizeof(Pixel) == 4, "pixels are packed RGBA");
  GBytes* bytes = g_bytes_new(r.pixels.data(), r.pixels.size() * sizeof(Pixel));
  GdkTexture* texture = gdk_memory_texture_new(r.width, r.height, GDK_MEMORY_R8G8B8A8, bytes,
                                               static_cast<gsize>(r.width) * sizeof(Pixel));
  g_bytes_unref(bytes);
  return texture;
}

double fractionOf(const ControlState& c) {
  if (c.maximum <= c.minimum) return 0;
  return static_cast<double>(c.value - c.minimum) / (c.maximum - c.minimum);
}

class DesktopFront;

// What a person did, carried out of GTK's dispatch.
struct Action {
  enum Kind { Press, Command, Close } kind;
  WindowRef window;
  uint32_t signature = 0;
  int32_t id = 0;
  uint32_t command = 0;
};

// One control's widget and what it shows now.
struct ControlWidget {
  DesktopFront* front;
  WindowRef window;
  ControlState shown;     // image: the one shown, retained
  GtkWidget* outer;       // placed in the window
  GtkWidget* inner;       // the picture of an image view, else outer
};

struct DesktopWindow {
  DesktopFront* front = nullptr;
  WindowRef ref = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* fixed = nullptr;
  // What the program printed while the window was up: collapsed until a
  // failure line comes.
  GtkWidget* details = nullptr;
  GtkWidget* outputLines = nullptr;
  std::size_t outputRows = 0;
  // The control that had to leave the focus, or would have had it first,
  // while it could not take it; it gets it back unless a person moves the
  // focus meanwhile.
  std::optional<std::pair<uint32_t, int32_t>> focusOwed;
  GtkWidget* focus = nullptr;
  std::string title;
  bool visible = false;
  std::map<std::pair<uint32_t, int32_t>, std::unique_ptr<ControlWidget>> controls;
  std::vector<std::pair<uint32_t, int32_t>> order;
};

class DesktopFront final : public Front {
 public:
  DesktopFront() = default;
  DesktopFront(const DesktopFront&) = delete;
  DesktopFront& operator=(const DesktopFront&) = delete;

  // At exit, on the main thread.
  ~DesktopFront() override {
    // Its thread asks for redraws through the source below.
    capture_.reset();
    for (CFRunLoopSourceRef source : {redrawSource_, actionSource_}) {
      if (!source) continue;
      CFRunLoopSourceInvalidate(source);
      CFRelease(source);
    }
    for (auto& w : windows_) {
      for (auto& c : w.second->controls)
        if (c.second->shown.image) CFRelease(c.second->shown.image);
      // The focus goes with the widgets; nothing is owed any more.
      g_signal_handlers_disconnect_by_data(w.second->window, w.second.get());
      gtk_window_destroy(GTK_WINDOW(w.second->window));
    }
    windows_.clear();
    loop_.reset();
  }

  bool start() {
    if (CFRunLoopGetCurrent() != CFRunLoopGetMain()) return false;
    // The name a screen reader and the window manager know the program by.
    g_set_prgname(program_invocation_short_name);
    if (!gtk_init_check()) return false;
    gtk_window_set_default_icon_name("kv30-updater");  // as the desktop entry names it
    loop_ = std::make_unique<GLibLoop>();
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kStyle, -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    lines_ = makeHeadlessFront();
    redrawSource_ = addSource([](void* info) { static_cast<DesktopFront*>(info)->draw(); });
    actionSource_ = addSource([](void* info) { static_cast<DesktopFront*>(info)->act(); });
    // After the state lines' output is open, which may be standard output.
    capture_ = std::make_unique<LogCapture>([this] { redraw(); }, LogCapture::Lines::PassedOn);
    if (!capture_->start()) capture_.reset();
    return true;
  }

  void windowChanged(WindowRef window) override { lines_->windowChanged(window); }
  void controlChanged(WindowRef window, const ControlState& control) override {
    lines_->controlChanged(window, control);
  }

  void redraw() override {
    CFRunLoopSourceSignal(redrawSource_);
    CFRunLoopWakeUp(CFRunLoopGetMain());
  }

  void signalled(int signo) override { lines_->signalled(signo); }

  // From GTK's signal handlers: done on the run loop, outside GTK.
  void queue(const Action& action) {
    actions_.push_back(action);
    CFRunLoopSourceSignal(actionSource_);
  }

 private:
  CFRunLoopSourceRef addSource(void (*perform)(void*)) {
    CFRunLoopSourceContext context{};
    context.info = this;
    context.perform = perform;
    CFRunLoopSourceRef source = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
    CFRunLoopAddSource(CFRunLoopGetMain(), source, kCFRunLoopCommonModes);
    return source;
  }

  // ---- the model to the widgets

  void draw() {
    std::vector<WindowRef> windows;
    {
      std::lock_guard<std::mutex> hold(modelLock());
      windows = allWindows();
    }
    std::vector<std::string> fresh;
    if (capture_) fresh = capture_->linesSince(linesSeen_);
    for (const std::string& line : fresh) output_.push_back(line);
    while (output_.size() > kOutputRows) output_.pop_front();
    for (WindowRef w : windows) {
      snapshot(w, snap_);
      auto found = windows_.find(w);
      if (found == windows_.end()) {
        if (!snap_.visible) continue;
        found = windows_.emplace(w, build(w, snap_)).first;
        showOutput(*found->second, output_.begin(), output_.end());
      } else {
        showOutput(*found->second, fresh.begin(), fresh.end());
      }
      update(*found->second, snap_);
    }
    loop_->pump();
  }

  // ---- the program's output

  GtkWidget* makeOutputArea(DesktopWindow& d) {
    d.details = gtk_expander_new_with_mnemonic("_Details");
    gtk_widget_add_css_class(d.details, "carbon-output");
    nameButton(d.details, "Details");
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller), kOutputHeight);
    gtk_scrolled_window_set_has_frame(GTK_SCROLLED_WINDOW(scroller), TRUE);
    d.outputLines = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(d.outputLines, "carbon-lines");
    gtk_accessible_update_property(GTK_ACCESSIBLE(d.outputLines), GTK_ACCESSIBLE_PROPERTY_LABEL, "Output", -1);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), d.outputLines);
    gtk_expander_set_child(GTK_EXPANDER(d.details), scroller);
    // The newest line stays in view as lines come and the area grows.
    GtkAdjustment* lines = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
    g_signal_connect(lines, "changed", G_CALLBACK(onOutputGrown), scroller);
    return d.details;
  }

  template <typename Lines>
  void showOutput(DesktopWindow& d, Lines first, Lines last) {
    const std::string* failure = nullptr;
    for (auto line = first; line != last; ++line) {
      std::string text = *line;
      for (char& c : text)
        if (static_cast<unsigned char>(c) < ' ') c = ' ';
      GtkWidget* label = gtk_label_new(text.c_str());
      gtk_label_set_xalign(GTK_LABEL(label), 0);
      gtk_label_set_wrap(GTK_LABEL(label), TRUE);
      gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
      if (reportsFailure(*line)) {
        gtk_widget_add_css_class(label, "carbon-failure");
        failure = &*line;
      }
      gtk_box_append(GTK_BOX(d.outputLines), label);
      if (++d.outputRows > kOutputRows) {
        gtk_box_remove(GTK_BOX(d.outputLines), gtk_widget_get_first_child(d.outputLines));
        --d.outputRows;
      }
    }
    if (!failure) return;
    gtk_expander_set_expanded(GTK_EXPANDER(d.details), TRUE);
    // Read with the area's name, so the reason is heard where it opened.
    gtk_accessible_update_property(GTK_ACCESSIBLE(d.details), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                   failure->c_str(), -1);
  }

  // Inside the layout that grew the lines a new value would not be taken
  // up: it is set when the next frame begins.
  static void onOutputGrown(GtkAdjustment*, gpointer scroller) {
    gtk_widget_add_tick_callback(GTK_WIDGET(scroller), showNewest, nullptr, nullptr);
  }

  static gboolean showNewest(GtkWidget* scroller, GdkFrameClock*, gpointer) {
    GtkAdjustment* lines = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
    gtk_adjustment_set_value(lines, gtk_adjustment_get_upper(lines) - gtk_adjustment_get_page_size(lines));
    return G_SOURCE_REMOVE;
  }

  std::unique_ptr<DesktopWindow> build(WindowRef w, const WindowSnapshot& s) {
    auto d = std::make_unique<DesktopWindow>();
    d->front = this;
    d->ref = w;
    d->window = gtk_window_new();
    gtk_window_set_resizable(GTK_WINDOW(d->window), FALSE);
    // Title and close button drawn by GTK itself, with or without a window manager.
    gtk_window_set_titlebar(GTK_WINDOW(d->window), gtk_header_bar_new());
    g_signal_connect(d->window, "close-request", G_CALLBACK(onCloseRequest), d.get());
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_window_set_child(GTK_WINDOW(d->window), box);
    if (GtkWidget* bar = menuBarFor(d->window)) gtk_box_append(GTK_BOX(box), bar);
    d->fixed = gtk_fixed_new();
    gtk_widget_set_size_request(d->fixed, s.bounds.width, s.bounds.height);
    gtk_box_append(GTK_BOX(box), d->fixed);
    gtk_box_append(GTK_BOX(box), makeOutputArea(*d));
    addShortcuts(d->window);
    for (const ControlState& c : s.controls) {
      auto widget = makeControl(w, c);
      gtk_fixed_put(GTK_FIXED(d->fixed), widget->outer, c.bounds.x, c.bounds.y);
      d->order.emplace_back(c.signature, c.id);
      d->controls[{c.signature, c.id}] = std::move(widget);
    }
    // GTK gives the focus to the first control that can take it; the first
    // one that cannot take it yet is owed it.
    for (const ControlState& c : s.controls) {
      if (!c.visible || (c.kind != ControlKind::PushButton && c.kind != ControlKind::PopupButton)) continue;
      if (!c.enabled) d->focusOwed = std::make_pair(c.signature, c.id);
      break;
    }
    g_signal_connect(d->window, "notify::focus-widget", G_CALLBACK(onFocusMoved), d.get());
    return d;
  }

  std::unique_ptr<ControlWidget> makeControl(WindowRef w, const ControlState& c) {
    auto widget = std::make_unique<ControlWidget>();
    widget->front = this;
    widget->window = w;
    widget->shown = c;
    widget->shown.image = nullptr;
    GtkWidget* inner = nullptr;
    GtkWidget* outer = nullptr;
    switch (c.kind) {
      case ControlKind::StaticText:
        outer = inner = gtk_label_new(c.text.c_str());
        gtk_label_set_wrap(GTK_LABEL(inner), TRUE);
        gtk_label_set_wrap_mode(GTK_LABEL(inner), PANGO_WRAP_WORD_CHAR);
        gtk_label_set_xalign(GTK_LABEL(inner), 0);
        gtk_label_set_yalign(GTK_LABEL(inner), 0);
        break;
      case ControlKind::PushButton:
        outer = inner = gtk_button_new_with_mnemonic(mnemonicLabel(c.text, c.key).c_str());
        gtk_widget_add_css_class(inner, "carbon");
        nameButton(inner, c.text);
        g_signal_connect(inner, "clicked", G_CALLBACK(onClicked), widget.get());
        break;
      case ControlKind::ProgressBar:
        outer = inner = gtk_progress_bar_new();
        gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(inner), TRUE);
        gtk_widget_set_valign(inner, GTK_ALIGN_CENTER);
        break;
      case ControlKind::PopupButton: {
        const char* items[] = {c.text.c_str(), nullptr};
        outer = inner = gtk_drop_down_new_from_strings(items);
        break;
      }
      case ControlKind::ImageView:
        // The picture keeps the image's own pixel size, centred in the view.
        outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_widget_set_overflow(outer, GTK_OVERFLOW_HIDDEN);
        inner = gtk_picture_new();
        gtk_picture_set_can_shrink(GTK_PICTURE(inner), FALSE);
        gtk_widget_set_halign(inner, GTK_ALIGN_CENTER);
        gtk_widget_set_valign(inner, GTK_ALIGN_CENTER);
        gtk_widget_set_hexpand(inner, TRUE);
        gtk_widget_set_vexpand(inner, TRUE);
        gtk_box_append(GTK_BOX(outer), inner);
        break;
    }
    gtk_widget_set_size_request(outer, c.bounds.width, c.bounds.height);
    widget->outer = outer;
    widget->inner = inner;
    gtk_widget_set_visible(outer, c.visible);
    gtk_widget_set_sensitive(outer, c.enabled);
    showValue(*widget, c);
    showImage(*widget, c);
    return widget;
  }

  void update(DesktopWindow& d, const WindowSnapshot& s) {
    if (d.title != s.title) {
      d.title = s.title;
      gtk_window_set_title(GTK_WINDOW(d.window), s.title.c_str());
    }
    std::vector<std::pair<uint32_t, int32_t>> order;
    for (const ControlState& c : s.controls) {
      auto found = d.controls.find({c.signature, c.id});
      if (found == d.controls.end()) continue;  // not in the window when it was built
      order.emplace_back(c.signature, c.id);
      ControlWidget& w = *found->second;
      ControlState& was = w.shown;
      bool couldFocus = was.visible && was.enabled;
      bool hadFocus = couldFocus && (gtk_widget_get_state_flags(w.outer) & GTK_STATE_FLAG_FOCUS_WITHIN);
      if (was.visible != c.visible) gtk_widget_set_visible(w.outer, c.visible);
      if (was.enabled != c.enabled) gtk_widget_set_sensitive(w.outer, c.enabled);
      if (hadFocus && !(c.visible && c.enabled)) d.focusOwed = std::make_pair(c.signature, c.id);
      if (!couldFocus && c.visible && c.enabled) giveFocusBack(d, w, c);
      if (was.text != c.text) showText(w, c);
      if (was.value != c.value || was.minimum != c.minimum || was.maximum != c.maximum) showValue(w, c);
      if (was.image != c.image || was.alpha != c.alpha || was.opaque != c.opaque) showImage(w, c);
      CGImageRef image = was.image;
      was = c;
      was.image = image;
    }
    if (order != d.order) {
      // Later children are drawn over earlier ones.
      for (const auto& key : order) gtk_widget_insert_before(d.controls.find(key)->second->outer, d.fixed, nullptr);
      d.order = order;
    }
    if (d.visible != s.visible) {
      d.visible = s.visible;
      if (s.visible)
        gtk_window_present(GTK_WINDOW(d.window));
      else
        gtk_widget_set_visible(d.window, FALSE);
    }
  }

  static void giveFocusBack(DesktopWindow& d, ControlWidget& w, const ControlState& c) {
    if (d.focusOwed != std::make_pair(c.signature, c.id)) return;
    d.focusOwed.reset();
    gtk_widget_grab_focus(w.outer);
  }

  // GTK moves the focus itself only off a control that can no longer take
  // it (or into a window that had none); from one that still can, it was a
  // person.
  static void onFocusMoved(GtkWindow* window, GParamSpec*, gpointer data) {
    auto* d = static_cast<DesktopWindow*>(data);
    if (d->focus && gtk_widget_is_sensitive(d->focus) && gtk_widget_get_visible(d->focus)) d->focusOwed.reset();
    d->focus = gtk_root_get_focus(GTK_ROOT(window));
  }

  void showText(ControlWidget& w, const ControlState& c) {
    switch (c.kind) {
      case ControlKind::StaticText:
        gtk_label_set_text(GTK_LABEL(w.inner), c.text.c_str());
        break;
      case ControlKind::PushButton:
        gtk_button_set_label(GTK_BUTTON(w.inner), mnemonicLabel(c.text, c.key).c_str());
        nameButton(w.inner, c.text);
        break;
      case ControlKind::PopupButton: {
        const char* items[] = {c.text.c_str(), nullptr};
        GtkStringList* list = gtk_string_list_new(items);
        gtk_drop_down_set_model(GTK_DROP_DOWN(w.inner), G_LIST_MODEL(list));
        g_object_unref(list);
        break;
      }
      default:
        break;
    }
  }

  // Read as its title once: GTK's own name is the mnemonic text (with its
  // underscore) followed by the label's.
  static void nameButton(GtkWidget* button, const std::string& title) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, title.c_str(), -1);
    gtk_accessible_reset_relation(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_RELATION_LABELLED_BY);
  }

  void showValue(ControlWidget& w, const ControlState& c) {
    if (c.kind != ControlKind::ProgressBar) return;
    double fraction = fractionOf(c);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w.inner), fraction);
    // A screen reader reads the control's own numbers.
    std::string percent = std::to_string(static_cast<int>(fraction * 100 + 0.5)) + "%";
    gtk_accessible_update_property(GTK_ACCESSIBLE(w.inner), GTK_ACCESSIBLE_PROPERTY_VALUE_MIN,
                                   static_cast<double>(c.minimum), GTK_ACCESSIBLE_PROPERTY_VALUE_MAX,
                                   static_cast<double>(c.maximum), GTK_ACCESSIBLE_PROPERTY_VALUE_NOW,
                                   static_cast<double>(c.value), GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT,
                                   percent.c_str(), -1);
  }

  void showImage(ControlWidget& w, const ControlState& c) {
    if (c.kind != ControlKind::ImageView) return;
    if (w.shown.image != c.image) {
      GdkTexture* texture = textureOf(c.image);
      gtk_picture_set_paintable(GTK_PICTURE(w.inner), texture ? GDK_PAINTABLE(texture) : nullptr);
      if (texture) g_object_unref(texture);
      if (c.image) CFRetain(c.image);
      if (w.shown.image) CFRelease(w.shown.image);
      w.shown.image = c.image;
    }
    gtk_widget_set_opacity(w.inner, c.alpha);
    if (c.opaque)
      gtk_widget_add_css_class(w.outer, "carbon-opaque");
    else
      gtk_widget_remove_css_class(w.outer, "carbon-opaque");
  }

  // ---- menus and keys

  GtkWidget* menuBarFor(GtkWidget* window) {
    NibMenuBar bar = menuBar();
    if (bar.menus.empty()) return nullptr;
    GSimpleActionGroup* group = g_simple_action_group_new();
    GSimpleAction* action = g_simple_action_new("command", G_VARIANT_TYPE_STRING);
    g_signal_connect(action, "activate", G_CALLBACK(onMenuCommand), this);
    g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(action));
    g_object_unref(action);
    gtk_widget_insert_action_group(window, "carbon", G_ACTION_GROUP(group));
    g_object_unref(group);

    GtkEventController* keys = gtk_shortcut_controller_new();
    GMenu* model = g_menu_new();
    for (const NibMenu& menu : bar.menus) {
      GMenu* items = g_menu_new();
      for (const NibMenuItem& item : menu.items) {
        GMenuItem* entry = g_menu_item_new(item.title.c_str(), nullptr);
        if (item.command) {
          std::string code = fourCharText(item.command);
          g_menu_item_set_action_and_target_value(entry, "carbon.command", g_variant_new_string(code.c_str()));
          std::string accel = desktopAccelerator(item);
          if (!accel.empty()) {
            g_menu_item_set_attribute(entry, "accel", "s", accel.c_str());
            GtkShortcut* shortcut = gtk_shortcut_new(gtk_shortcut_trigger_parse_string(accel.c_str()),
                                                     gtk_named_action_new("carbon.command"));
            gtk_shortcut_set_arguments(shortcut, g_variant_new_string(code.c_str()));
            gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(keys), shortcut);
          }
        }
        g_menu_append_item(items, entry);
        g_object_unref(entry);
      }
      g_menu_append_submenu(model, menu.title.c_str(), G_MENU_MODEL(items));
      g_object_unref(items);
    }
    gtk_widget_add_controller(window, keys);
    GtkWidget* widget = gtk_popover_menu_bar_new_from_model(G_MENU_MODEL(model));
    g_object_unref(model);
    return widget;
  }

  void addShortcuts(GtkWidget* window) {
    GtkEventController* keys = gtk_shortcut_controller_new();
    GtkShortcut* escape = gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                                           gtk_named_action_new("window.close"));
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(keys), escape);
    gtk_widget_add_controller(window, keys);
  }

  // ---- a person's actions

  static void onClicked(GtkButton*, gpointer data) {
    auto* w = static_cast<ControlWidget*>(data);
    w->front->queue({Action::Press, w->window, w->shown.signature, w->shown.id, 0});
  }

  static void onMenuCommand(GSimpleAction*, GVariant* parameter, gpointer data) {
    auto* self = static_cast<DesktopFront*>(data);
    const char* code = g_variant_get_string(parameter, nullptr);
    if (std::strlen(code) != 4) return;
    uint32_t command = 0;
    for (int i = 0; i < 4; ++i) command = command << 8 | static_cast<unsigned char>(code[i]);
    self->queue({Action::Command, nullptr, 0, 0, command});
  }

  static gboolean onCloseRequest(GtkWindow* window, gpointer data) {
    // Gone from the screen at once; the window's handlers may take a while.
    auto* d = static_cast<DesktopWindow*>(data);
    gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window)));
    d->visible = false;
    d->front->queue({Action::Close, d->ref, 0, 0, 0});
    return TRUE;
  }

  void act() {
    while (!actions_.empty()) {
      Action a = actions_.front();
      actions_.pop_front();
      perform(a);
    }
  }

  void perform(Action& a) {
    const char* refusal = nullptr;
    {
      std::lock_guard<std::mutex> hold(modelLock());
      if (a.kind == Action::Command) a.window = frontWindow();
      if (!a.window || !a.window->visible) refusal = "nowindow";
      if (!refusal && a.kind == Action::Press) refusal = pressRefusal(a.window, a.signature, a.id, a.command);
    }
    if (a.kind == Action::Close) {
      // Already hidden on the screen; a window the model had closed stays so.
      closeWindow(a.window);
      return;
    }
    if (!refusal) sendCommand(a.window, a.command);
  }

  std::unique_ptr<Front> lines_;
  std::unique_ptr<LogCapture> capture_;
  std::size_t linesSeen_ = 0;
  std::deque<std::string> output_;  // the recent lines, for a window built later
  std::unique_ptr<GLibLoop> loop_;
  CFRunLoopSourceRef redrawSource_ = nullptr;
  CFRunLoopSourceRef actionSource_ = nullptr;
  std::map<WindowRef, std::unique_ptr<DesktopWindow>> windows_;
  std::deque<Action> actions_;
  WindowSnapshot snap_;
};

}  // namespace

std::unique_ptr<Front> makeDesktopFront() {
  auto front = std::make_unique<DesktopFront>();
  if (!front->start()) return nullptr;
  return front;
}

}  // namespace carbon
