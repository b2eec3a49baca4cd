// How late an event-loop timer of 250 ms fires on an otherwise idle main
// loop: prints the distribution of 40 firings in milliseconds.
#include <Carbon/Carbon.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Lateness {
  CFAbsoluteTime due = 0;
  std::vector<double> ms;
};

void fired(EventLoopTimerRef, void* data) {
  auto* l = static_cast<Lateness*>(data);
  l->ms.push_back((CFAbsoluteTimeGetCurrent() - l->due) * 1000);
  l->due += 0.25;
  if (l->ms.size() == 40) QuitApplicationEventLoop();
}

}  // namespace

int main() {
  Lateness l;
  l.due = CFAbsoluteTimeGetCurrent() + 0.25;
  EventLoopTimerRef timer = nullptr;
  InstallEventLoopTimer(GetMainEventLoop(), 0.25, 0.25, fired, &l, &timer);
  RunApplicationEventLoop();
  RemoveEventLoopTimer(timer);
  std::sort(l.ms.begin(), l.ms.end());
  auto at = [&](double q) { return l.ms[static_cast<size_t>(q * (l.ms.size() - 1))]; };
  std::printf("%.3f %.3f %.3f %.3f\n", l.ms.front(), at(0.5), at(0.9), l.ms.back());
  return 0;
}
