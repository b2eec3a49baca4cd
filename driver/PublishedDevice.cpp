/*
 * Joins the kernel core's view of a device to the libusb device it owns. Preparing takes the
 * interfaces and records the connection that asked; a failed request, or the closing of that
 * connection, gives them back and clears the record.
 */
#include "driver/PublishedDevice.h"

#include <cstdio>

#include "driver/ReturnCodes.h"

namespace kv30d {

PublishedDevice::PublishedDevice(uint32_t id, std::unique_ptr<UsbDevice> usb) : id_(id), usb_(std::move(usb)) {}

kv30::kernel::PublishedProperties PublishedDevice::properties() const {
  return {usb_->vendor(), usb_->product(), usb_->locationID(), usb_->serial()};
}

kv30::kernel::UsbOutcome PublishedDevice::controlRequest(const kv30::kernel::UsbSetup& setup, uint8_t* data) {
  ControlOutcome o = usb_->control(setup, data);
  kv30::kernel::UsbOutcome out;
  out.result = o.result;
  out.lenDone = o.done;
  if (o.result == ret::Success) {
    out.note = "done";
    return out;
  }
  char note[64];
  std::snprintf(note, sizeof note, "failed 0x%08X after %u bytes", static_cast<unsigned>(o.result), o.done);
  out.note = note;
  // A failed request ends the update: the audio driver gets the device back
  // now rather than when the updater goes.
  if (usb_->takenOver()) {
    // This also clears preparedBy_, so after a failure any connection may prepare the device anew.
    release();
    out.note += ", interfaces given back";
  }
  return out;
}

kv30::kernel::CommandOutcome PublishedDevice::prepare(uint32_t connection) {
  // The connection that already holds the device may ask again: takeOver then succeeds at once.
  if (preparedBy_ && *preparedBy_ != connection) return {ret::Busy, "prepared by another connection"};
  std::string why;
  int32_t r = usb_->takeOver(why);
  if (r != ret::Success) return {r, "refused: " + why};
  // Set only after success, so a refused preparation does not lock out other connections.
  preparedBy_ = connection;
  return {ret::Success, "interfaces taken"};
}

void PublishedDevice::connectionClosed(uint32_t connection) {
  // An empty preparedBy_ equals no number, so closing a connection that prepared nothing leaves
  // the device alone.
  if (preparedBy_ == connection) release();
}

void PublishedDevice::release() {
  usb_->giveBack();
  preparedBy_.reset();
}

}  // namespace kv30d
