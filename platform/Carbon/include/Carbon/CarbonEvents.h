// Stand-in for the Carbon Event Manager: handlers on a window's event
// target for the command-process and window-closed events, the HICommand
// parameter, the application event loop and event-loop timers, all on the
// main thread's CFRunLoop. Events come only from the front (a pressed
// button, a closed window); there is no event queue and no other class.
//
// Four-character codes are written as numbers, since not every compiler
// takes multi-character constants quietly.
#pragma once

#include <Carbon/CarbonTypes.h>

typedef struct OpaqueEventRef* EventRef;
typedef struct OpaqueEventHandlerCallRef* EventHandlerCallRef;
typedef struct OpaqueEventHandlerRef* EventHandlerRef;
typedef struct OpaqueEventTargetRef* EventTargetRef;
typedef struct OpaqueEventLoopRef* EventLoopRef;
typedef struct OpaqueEventLoopTimerRef* EventLoopTimerRef;
typedef struct OpaqueMenuRef* MenuRef;

typedef UInt16 MenuItemIndex;
typedef OSType EventParamName;
typedef OSType EventParamType;
typedef double EventTimerInterval;

typedef struct EventTypeSpec {
  UInt32 eventClass;
  UInt32 eventKind;
} EventTypeSpec;

typedef struct HICommand {
  UInt32 attributes;
  UInt32 commandID;
  struct {
    MenuRef menuRef;
    MenuItemIndex menuItemIndex;
  } menu;
} HICommand;

enum {
  kEventClassCommand = 0x636D6473,      // 'cmds'
  kEventClassWindow = 0x77696E64,       // 'wind'
  kEventCommandProcess = 1,
  kEventWindowClosed = 73,
  kEventParamDirectObject = 0x2D2D2D2D,  // '----'
  typeHICommand = 0x68636D64,           // 'hcmd'
};

#define kEventDurationSecond ((EventTimerInterval)1.0)
#define kEventDurationMillisecond ((EventTimerInterval)(kEventDurationSecond / 1000))

typedef OSStatus (*EventHandlerProcPtr)(EventHandlerCallRef inHandlerCallRef, EventRef inEvent,
                                        void* inUserData);
typedef EventHandlerProcPtr EventHandlerUPP;
typedef void (*EventLoopTimerProcPtr)(EventLoopTimerRef inTimer, void* inUserData);
typedef EventLoopTimerProcPtr EventLoopTimerUPP;

CF_EXTERN_C_BEGIN

EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr userRoutine);
EventLoopTimerUPP NewEventLoopTimerUPP(EventLoopTimerProcPtr userRoutine);

EventTargetRef GetWindowEventTarget(WindowRef inWindow);
// The handler installed last is called first; an event goes on to the next
// handler while they answer eventNotHandledErr. Handlers run on the main
// thread with the user data given here.
OSStatus InstallEventHandler(EventTargetRef inTarget, EventHandlerUPP inHandler, ItemCount inNumTypes,
                             const EventTypeSpec* inList, void* inUserData,
                             EventHandlerRef* outRef);

// The direct object of a command event, typeHICommand. eventParameterNotFoundErr
// for any other name or type, or an event without one; at most inBufferSize
// bytes are copied.
OSStatus GetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inDesiredType,
                           EventParamType* outActualType, ByteCount inBufferSize,
                           ByteCount* outActualSize, void* outData);

// Runs the main thread's CFRunLoop until QuitApplicationEventLoop (from any
// thread; a quit asked before the loop runs ends the next run at once).
void RunApplicationEventLoop(void);
void QuitApplicationEventLoop(void);

// The main thread's loop.
EventLoopRef GetMainEventLoop(void);
// First fires inFireDelay seconds from now, then every inInterval seconds
// (0: once), on the loop's thread.
OSStatus InstallEventLoopTimer(EventLoopRef inEventLoop, EventTimerInterval inFireDelay,
                               EventTimerInterval inInterval, EventLoopTimerUPP inTimerProc,
                               void* inTimerData, EventLoopTimerRef* outTimer);
// The timer never fires again once this returns on the loop's thread.
OSStatus RemoveEventLoopTimer(EventLoopTimerRef inTimer);

CF_EXTERN_C_END
