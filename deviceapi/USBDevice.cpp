/*
 * Carries one device's connection to its driver and the traffic over it. Commands travel as
 * fixed-size ZX_Dispatch records through dispatch; DeviceIoControl and request build such records
 * from numbered codes and from USB control requests. open must succeed first, since it makes the
 * connection and reads the driver version that request depends on. The connection handle and the
 * reference count are atomic, and the object deletes itself when the last reference is released.
 */
#include "deviceapi/USBDevice.h"

#include "deviceapi/DispatchPayload.h"
#include "deviceapi/RequestLayout.h"

#include <algorithm>
#include <cstring>

using namespace zxapi_payload;

// The count starts at 0, so the creator must call retain before anyone calls release. The service
// is retained for the object's whole life, open or not.
USBDevice::USBDevice(io_service_t service)
    : mDriverVersion{}, mInterestNotification(0), mInfoText0{}, mInfoText1{}, mInfoFlag(false), mService(service),
      mConnection(0), mRefCount(0)
{
    if (mService != 0)
        IOObjectRetain(mService);
}

USBDevice::~USBDevice()
{
    close();
    // Releasing the notification object stops interest messages, which carry a plain pointer to
    // this device.
    if (mInterestNotification != 0)
        IOObjectRelease(mInterestNotification);
    if (mService != 0)
        IOObjectRelease(mService);
}

void USBDevice::retain()
{
    mRefCount.fetch_add(1, std::memory_order_relaxed);
}

void USBDevice::release()
{
    // The release that takes the count from 1 to 0 deletes the object. The acquire-release order
    // makes other threads' earlier writes visible before the destructor runs.
    if (mRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

bool USBDevice::open(bool)
{
    if (isOpen())
        return true;
    if (mService == 0)
        return false;
    io_connect_t connection = 0;
    if (IOServiceOpen(mService, mach_task_self(), kZXUserClientType, &connection) != kIOReturnSuccess) {
        mConnection.store(0);
        return false;
    }
    // Another thread may have opened the handle meanwhile: keep its connection.
    io_connect_t expected = 0;
    // Storing the connection must come before the version read below, because dispatch takes its
    // handle from mConnection and not from this local variable.
    if (!mConnection.compare_exchange_strong(expected, connection)) {
        IOServiceClose(connection);
        return true;
    }
    // The driver version is required: without it request could not choose a layout, so the open is
    // undone.
    if (!getDriverVersion(mDriverVersion)) {
        close();
        return false;
    }
    unsigned long returned = 0;
    uint32_t flag = 0;
    // The information reads do not decide the open: a failed one leaves its field empty.
    (void)DeviceIoControl(connection, 0, nullptr, 0, mInfoText0, sizeof mInfoText0, &returned, nullptr);
    (void)DeviceIoControl(connection, 1, nullptr, 0, mInfoText1, sizeof mInfoText1, &returned, nullptr);
    (void)DeviceIoControl(connection, 39, nullptr, 0, &flag, sizeof flag, &returned, nullptr);
    mInfoFlag = flag != 0;
    return isOpen();
}

void USBDevice::close()
{
    // The exchange hands the old handle to one caller only, so repeated or simultaneous closes
    // cannot close it twice; the others pass 0, which CloseHandle ignores.
    CloseHandle(mConnection.exchange(0));
}

bool USBDevice::isOpen() const
{
    return mConnection.load() != 0;
}

uint32_t USBDevice::getDeviceInstance() const
{
    // This is the service, not the connection, so it can identify the device even while it is
    // closed.
    return mService;
}

bool USBDevice::dispatch(ZX_Dispatch& record, bool checkSize)
{
    const io_connect_t connection = mConnection.load();
    if (connection == 0)
        return false;
    IOByteCount answered = sizeof(ZX_Dispatch);
    // The same record is input and output, so the command is overwritten by the answer. With
    // checkSize a shorter answer counts as failure, although the record may already have changed.
    if (IOConnectMethodStructureIStructureO(connection, kZXDispatchMethod, sizeof(ZX_Dispatch), &answered, &record,
                                            &record) != kIOReturnSuccess)
        return false;
    return !checkSize || answered == sizeof(ZX_Dispatch);
}

namespace {

bool commandForIoControl(int code, uint32_t& command)
{
    switch (code) {
    case 0: command = ZXCMD_InfoText0; return true;
    case 1: command = ZXCMD_InfoText1; return true;
    case 38: command = ZXCMD_DeviceDescriptor; return true;
    case 39: command = ZXCMD_InfoFlag; return true;
    case 41: command = ZXCMD_DriverVersion; return true;
    case 56: command = ZXCMD_InfoRaw; return true;
    default: return false;
    }
}

}  // namespace

bool USBDevice::DeviceIoControl(unsigned int handle, int code, void*, unsigned long, void* outBuffer,
                                unsigned long outSize, unsigned long* bytesReturned, void*)
{
    // The handle is only tested against 0; the command itself goes over mConnection.
    if (handle == 0)
        return false;
    // The copy is limited by both the payload and the caller's buffer. Without a buffer the
    // command is still sent and only its success is returned.
    const unsigned long n = outBuffer ? std::min<unsigned long>(kZXPayloadSize, outSize) : 0;
    if (bytesReturned)
        *bytesReturned = 0;
    uint32_t command = 0;
    if (!commandForIoControl(code, command))
        return false;
    ZX_Dispatch record = makeRecord(command);
    const bool ok = dispatch(record, true);
    if (!ok || n == 0)
        return ok;
    std::memcpy(outBuffer, record.payload, n);
    // The two texts always end in NUL, at the cost of the last byte if they fill the buffer. n is
    // at least 1 here, so the index cannot wrap.
    if (code == 0 || code == 1)
        static_cast<char*>(outBuffer)[n - 1] = '\0';
    if (bytesReturned)
        *bytesReturned = n;
    return true;
}

namespace {

template <class Layout>
bool sendRequest(USBDevice& device, EDirection direction, EDRQ_Level type, EDRQ_Recipient recipient,
                 unsigned char bRequest, unsigned short wValue, unsigned short wIndex, char* buffer,
                 unsigned short length)
{
    Layout layout = requestLayout<Layout>(direction, type, recipient, bRequest, wValue, wIndex, buffer, length);
    ZX_Dispatch record;
    // The layout and the record are copied over each other whole, once by each one's size, so
    // every Layout must be exactly as large as ZX_Dispatch.
    std::memcpy(&record, &layout, sizeof record);
    if (!device.dispatch(record, true))
        return false;
    std::memcpy(&layout, &record, sizeof layout);

    if (direction == EDirectionDeviceToHost && buffer) {
        // The driver's reported length is not taken as it stands: if it says 64 and the caller
        // gave room for 3, 3 bytes are copied. If it says 2, the third byte keeps its old value.
        const uint32_t n = std::min<uint32_t>({layout.length, kZXRequestDataMax, length});
        std::memcpy(buffer, layout.data, n);
    }
    return true;
}

}  // namespace

bool USBDevice::request(EDirection direction, EDRQ_Level type, EDRQ_Recipient recipient, unsigned char bRequest,
                        unsigned short wValue, unsigned short wIndex, char* buffer, unsigned short length,
                        bool layoutFlag)
{
    if (!isOpen())
        return false;
    // This check must come before the layout is built, because requestLayout copies length bytes
    // into a fixed data field without a check of its own.
    if (length > kZXRequestDataMax)
        return false;
    // Only driver major version 1 uses the header-first layout, and layoutFlag overrides even
    // that.
    if (mDriverVersion.major == 1 && !layoutFlag)
        return sendRequest<ZX_RequestHeaderFirst>(*this, direction, type, recipient, bRequest, wValue, wIndex,
                                                  buffer, length);
    return sendRequest<ZX_RequestDataFirst>(*this, direction, type, recipient, bRequest, wValue, wIndex, buffer,
                                            length);
}

void CloseHandle(unsigned int handle)
{
    if (handle != 0)
        IOServiceClose(handle);
}
