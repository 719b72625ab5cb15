// The button beside a value the user types or runs elsewhere: a click (or Space, from the keyboard) puts
// the value alone on the clipboard and shows a checkmark for a moment.
#pragma once

#include "ui/IconButton.h"

#include <string>

class CopyButton : public IconButton {
    Q_OBJECT
public:
    explicit CopyButton(QWidget *parent = nullptr);

    void setValue(std::string value) { value_ = std::move(value); }
    // The value on the clipboard, then a checkmark for kCopiedMs.
    void copy();
    bool copied() const { return copied_; }

    static constexpr int kCopiedMs = 1400;

private:
    void refresh();

    std::string value_;
    bool copied_ = false;
};
