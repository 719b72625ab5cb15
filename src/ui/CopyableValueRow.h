// One value a user types into another device, with a button that copies it.
#pragma once

#include "ui/CopyButton.h"
#include "ui/ViewKit.h"

class CopyableValueRow : public SettingsRow {
    Q_OBJECT
public:
    // The values of a manual gateway setup. Each has its label and its copy button's name, each one text
    // of its own in every language.
    enum class Field { ipAddress, subnetMask, routerGateway, dns };

    CopyableValueRow(Field field, std::string value, QWidget *parent = nullptr);

    void setValue(std::string value);
    CopyButton *copyButton() const { return button_; }

private:
    void refresh();

    Field field_;
    std::string value_;
    Label *labelView_;
    Label *valueView_;
    CopyButton *button_;
};
