// The handle of one device of the driver, and every call the device API makes
// to the driver through it.
#pragma once

#include <kv30/DriverRecords.h>
#include "deviceapi/ZxVersion.h"

#include <IOKit/IOKitLib.h>

#include <atomic>
#include <cstdint>

// Values are the driver's; they pass through unchanged.
enum ZXE_ClockSource : int32_t {};
// A fixed underlying type lets an enum without enumerators hold any int32_t, so a driver value
// unknown here survives the cast both ways. The separate types still stop a clock source from
// being passed as a USB 1 mode.
enum ZXE_USB1Mode : int32_t {};
enum ZXE_DigitalOutMode : int32_t {};

// The forward declaration is enough, since writeCPortData takes the port only by pointer.
class CPortBase;

class USBDevice {
public:
    explicit USBDevice(io_service_t service);
    virtual ~USBDevice();
    // A copy would hold the same service, connection and notification handles under a second
    // reference count, so two objects would each believe they own them.
    USBDevice(const USBDevice&) = delete;
    USBDevice& operator=(const USBDevice&) = delete;

    // Safe from several threads; the last release deletes the object.
    void retain();
    void release();

    [[nodiscard]] bool open(bool flag);
    // Safe while another thread calls on the handle: that call then fails.
    void close();
    bool isOpen() const;
    uint32_t getDeviceInstance() const;

    // Transport
    [[nodiscard]] bool dispatch(ZX_Dispatch& record, bool checkSize);
    // The parameter list follows the Windows call of the same name, down to the overlapped
    // pointer, but handle and code are plain integers here.
    [[nodiscard]] bool DeviceIoControl(unsigned int handle, int code, void* inBuffer, unsigned long inSize,
                                       void* outBuffer, unsigned long outSize, unsigned long* bytesReturned,
                                       void* overlapped);
    // Direction, type and recipient are the three fields USB packs into bmRequestType; with the
    // rest they cover the whole setup packet. Like wLength, length has 16 bits, so one request
    // moves at most 65535 bytes.
    [[nodiscard]] bool request(EDirection direction, EDRQ_Level type, EDRQ_Recipient recipient, unsigned char bRequest,
                               unsigned short wValue, unsigned short wIndex, char* buffer, unsigned short length,
                               bool layoutFlag);

    // Firmware
    [[nodiscard]] bool getFirmwareVersion(ZxVersion& version, bool direct);
    [[nodiscard]] bool getDriverVersion(ZxVersion& version);
    [[nodiscard]] bool getDeviceDescriptor(ZX_DeviceDescriptor& descriptor);
    [[nodiscard]] bool prepareFirmwareUpdate();
    [[nodiscard]] bool replugDevice(bool layoutFlag);

    // Audio controls
    int getDigitalOutSelector();
    bool setDigitalOutSelector(long selector);
    bool getTirnCpldMixOutSel();
    bool getTirnCpldDigitalMon();
    bool setTirnCpldMixOutSel(bool on);
    bool setTirnCpldDigitalMon(bool on);
    unsigned long getCountConfigurations();
    [[nodiscard]] bool getConfiguration(unsigned long index, ZX_DeviceConfiguration& config);
    [[nodiscard]] bool getCurrentConfiguration(ZX_DeviceConfiguration& config);
    // wanted arrives by value, so the caller's record stays unchanged and may even be the same
    // object as result.
    [[nodiscard]] bool setConfiguration(ZX_DeviceConfiguration wanted, ZX_DeviceConfiguration& result);
    unsigned long getCountBufferSizes();
    unsigned long getBufferSize(unsigned long index);
    unsigned long getCurrentBufferSize();
    unsigned long setBufferSize(unsigned long size);
    [[nodiscard]] bool canClockSource(ZXE_ClockSource source);
    ZXE_ClockSource getCurrentClockSource();
    ZXE_ClockSource setClockSource(ZXE_ClockSource source);
    [[nodiscard]] bool getDigitalStatus(ZX_DigitalStatus& status);
    ZXE_USB1Mode getUSB1Mode();
    ZXE_USB1Mode setUSB1Mode(ZXE_USB1Mode mode);
    ZXE_DigitalOutMode getDigitalOutMode();
    ZXE_DigitalOutMode setDigitalOutMode(ZXE_DigitalOutMode mode);
    [[nodiscard]] bool readLevelInfo(ZX_LevelInfo& info);
    [[nodiscard]] bool sendCPortBytes(unsigned long count, const unsigned char* bytes);
    // Static, so that it fits a plain function pointer with a context argument. bytes comes before
    // count, the reverse of sendCPortBytes, so forwarding has to swap them.
    static bool sendCPortBytesStatic(void* context, const unsigned char* bytes, unsigned long count);
    [[nodiscard]] bool writeCPortData(CPortBase* port, unsigned long count);
    bool resumeStreaming();
    bool suspendStreaming();
    int getRouting(bool flag, int index);
    int setRouting(bool flag, int index, int value);
    unsigned short getWMRegister(unsigned short first, unsigned short second);
    unsigned short setWMRegister(unsigned short first, unsigned short second, unsigned short value);

    // General-interest messages of the driver (registered by the registry).
    static void ServiceInterestCallback(void* refCon, io_service_t service, natural_t messageType,
                                        void* messageArgument);
    // IOKit calls interest callbacks through a C function pointer, which a non-static member
    // cannot be; the static callback has that signature, with refCon free to carry an object.
    void onServiceInterestCallback(natural_t messageType, void* messageArgument);

    ZxVersion mDriverVersion;
    // To C++ the IOKit handles are plain integers: no destructor releases them, so each one owned
    // needs an explicit release.
    io_object_t mInterestNotification;
    char mInfoText0[64];
    char mInfoText1[64];
    bool mInfoFlag;
    io_service_t mService;
    // Atomic because close may run during another thread's call. That covers single loads and
    // stores only: two loads in one call may differ, so code that needs one connection throughout
    // has to load it once.
    std::atomic<io_connect_t> mConnection;
    // Atomic so that concurrent retain and release calls lose no count and a single thread sees
    // the last reference go.
    std::atomic<int32_t> mRefCount;
};

// Closes a user-client connection.
void CloseHandle(unsigned int handle);
