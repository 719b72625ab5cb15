// Confirms taking one managed device off the list. A computer this program configured may first be
// handed back to its router (a rollback session); removing never happens on Return.
#pragma once

#include "devices/Device.h"
#include "ui/Sheet.h"

#include <functional>

class Button;
class DevicesModel;
class Label;
class SheetHeader;

class RemoveDeviceSheet : public Sheet {
    Q_OBJECT
public:
    // `device` as it was when the removal was asked for; `onClose` clears the window's removal state.
    RemoveDeviceSheet(Device device, DevicesModel &devices, std::function<void()> onClose,
                      QWidget *parent = nullptr);

    const Device &device() const { return device_; }
    SheetHeader *header() const { return header_; }
    Label *body() const { return body_; }
    Button *cancelButton() const { return cancel_; }
    // Present only for a computer this program configured.
    Button *removeOnlyButton() const { return removeOnly_; }
    Button *restoreFirstButton() const { return restoreFirst_; }
    // Present only for any other device.
    Button *removeFromListButton() const { return removeFromList_; }

private:
    void refresh();
    void remove();
    void restoreFirst();

    Device device_;
    DevicesModel &devices_;
    std::function<void()> onClose_;
    SheetHeader *header_;
    Label *body_;
    Button *cancel_;
    Button *removeOnly_ = nullptr;
    Button *restoreFirst_ = nullptr;
    Button *removeFromList_ = nullptr;
};
