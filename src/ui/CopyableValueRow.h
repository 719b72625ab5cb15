// One value a user types into another device, with a button that copies it.
#pragma once

#include "ui/ViewKit.h"

class IconButton;

class CopyableValueRow : public SettingsRow {
    Q_OBJECT
public:
    CopyableValueRow(std::string label, std::string value, QWidget *parent = nullptr);

    void setLabel(std::string label);
    void setValue(std::string value);
    // What the copy button does: the value alone on the clipboard, then a checkmark for 1.4 s.
    void copy();
    bool copied() const { return copied_; }
    IconButton *copyButton() const { return button_; }

    static constexpr int kCopiedMs = 1400;

private:
    void refresh();

    std::string label_;
    std::string value_;
    Label *labelView_;
    Label *valueView_;
    IconButton *button_;
    bool copied_ = false;
};
