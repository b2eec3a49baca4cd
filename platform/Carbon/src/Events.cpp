// Stand-in for the Carbon Event Manager's handlers: events are made by the
// front on the main thread and handed to the window's handlers at once.
#include <algorithm>
#include <cstring>

#include "Front.h"

// Builds events on the stack and runs them synchronously through the handlers installed on a
// window, so an event reference is good only until the handler call returns. Installing appends to
// the window's handler list under the model lock; sending copies that list under the same lock and
// calls the handlers after releasing it. Closing hides the window first, then sends the closed
// event, and remembers the window for a later stop.
struct OpaqueEventRef {
  UInt32 eventClass;
  UInt32 eventKind;
  bool hasCommand;
  HICommand command;
};

struct OpaqueEventHandlerCallRef {
  EventRef event;
};

namespace carbon {
namespace {

OSStatus dispatch(WindowRef window, OpaqueEventRef& event) {
  // Handlers run from a copy with the lock released, because modelLock() is a plain std::mutex and
  // a handler that installs another or closes a window takes it again. A handler added meanwhile
  // first sees the next event.
  std::vector<HandlerEntry> handlers;
  {
    std::lock_guard<std::mutex> hold(modelLock());
    handlers = window->handlers;
  }
  OpaqueEventHandlerCallRef call{&event};
  // Newest first: with A then B installed for the same event, B runs first, and A runs only if B
  // returns eventNotHandledErr. Any other result, errors included, ends the walk.
  for (auto h = handlers.rbegin(); h != handlers.rend(); ++h) {
    bool wanted = std::any_of(h->types.begin(), h->types.end(), [&](const EventTypeSpec& t) {
      return t.eventClass == event.eventClass && t.eventKind == event.eventKind;
    });
    if (!wanted) continue;
    OSStatus result = h->proc(&call, &event, h->userData);
    if (result != eventNotHandledErr) return result;
  }
  return eventNotHandledErr;
}

}  // namespace

OSStatus sendCommand(WindowRef window, UInt32 commandID) {
  OpaqueEventRef event{kEventClassCommand, kEventCommandProcess, true, {}};
  event.command.commandID = commandID;
  return dispatch(window, event);
}

namespace {
// Main thread only, like closing.
WindowRef lastClosed = nullptr;

void sendWindowClosed(WindowRef window) {
  OpaqueEventRef event{kEventClassWindow, kEventWindowClosed, false, {}};
  dispatch(window, event);
}
}  // namespace

bool closeWindow(WindowRef window) {
  {
    std::lock_guard<std::mutex> hold(modelLock());
    // A window already hidden sends no second closed event from here.
    if (!window->visible) return false;
    window->visible = false;
    if (Front* front = currentFront()) front->windowChanged(window);
  }
  lastClosed = window;
  noteRedraw();
  sendWindowClosed(window);
  return true;
}

bool closeForStop() {
  WindowRef window;
  {
    std::lock_guard<std::mutex> hold(modelLock());
    window = frontWindow();
  }
  if (window) return closeWindow(window);
  if (!lastClosed) return false;
  sendWindowClosed(lastClosed);
  return true;
}

}  // namespace carbon

EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr userRoutine) { return userRoutine; }

EventTargetRef GetWindowEventTarget(WindowRef inWindow) { return inWindow ? &inWindow->target : nullptr; }

OSStatus InstallEventHandler(EventTargetRef inTarget, EventHandlerUPP inHandler, ItemCount inNumTypes,
                             const EventTypeSpec* inList, void* inUserData, EventHandlerRef* outRef) {
  if (outRef) *outRef = nullptr;
  if (!inTarget || !inHandler || inNumTypes == 0 || !inList) return paramErr;
  carbon::HandlerEntry entry{inHandler, std::vector<EventTypeSpec>(inList, inList + inNumTypes), inUserData};
  std::lock_guard<std::mutex> hold(carbon::modelLock());
  WindowRef window = inTarget->window;
  window->handlers.push_back(std::move(entry));
  // Each ref is its own heap object, so the pointer handed out stays valid when the vector grows.
  window->handlerRefs.push_back(std::make_unique<OpaqueEventHandlerRef>(OpaqueEventHandlerRef{window}));
  if (outRef) *outRef = window->handlerRefs.back().get();
  return noErr;
}

OSStatus GetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inDesiredType,
                           EventParamType* outActualType, ByteCount inBufferSize, ByteCount* outActualSize,
                           void* outData) {
  if (!inEvent) return paramErr;
  if (!inEvent->hasCommand || inName != kEventParamDirectObject || inDesiredType != typeHICommand)
    return eventParameterNotFoundErr;
  if (outActualType) *outActualType = typeHICommand;
  if (outActualSize) *outActualSize = sizeof(HICommand);
  // A short buffer receives only the leading bytes, still with noErr, while outActualSize reports
  // the full size.
  if (outData) std::memcpy(outData, &inEvent->command, std::min<ByteCount>(inBufferSize, sizeof(HICommand)));
  return noErr;
}
