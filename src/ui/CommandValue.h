// A command the user runs by hand in a terminal (the release of what a gateway service left in force):
// shown whole in monospace on a faint plate of its own, with a button that copies it, which is the
// keyboard's way to it.
#pragma once

#include "ui/Theme.h"

#include <QWidget>

#include <string>

class CopyButton;
class WrappingLabel;

class CommandValue : public QWidget, public PaintsGround {
    Q_OBJECT
public:
    explicit CommandValue(QWidget *parent = nullptr);

    void setCommand(std::string command);
    WrappingLabel *commandLabel() const { return label_; }
    CopyButton *copyButton() const { return copy_; }

    QColor paintedGround() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void retranslate();

    WrappingLabel *label_;
    CopyButton *copy_;
};
