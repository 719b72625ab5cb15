// The four values a device must be given by hand, each with a copy button, and the way to the guide.
#pragma once

#include "networks/ManualGatewayConfig.h"
#include "ui/ViewKit.h"

#include <functional>

class CopyableValueRow;

class ManualGatewaySetupSection : public SettingsSection {
    Q_OBJECT
public:
    // Without `onOpenGuide` the header has no guide button.
    ManualGatewaySetupSection(Networks::ManualGatewayConfig config,
                              std::optional<std::string> title = std::nullopt,
                              std::function<void()> onOpenGuide = {}, QWidget *parent = nullptr);

    void setConfig(Networks::ManualGatewayConfig config);
    QAbstractButton *guideButton() const { return guide_; }
    const std::vector<CopyableValueRow *> &rows() const { return rows_; }

private:
    void refresh();

    Networks::ManualGatewayConfig config_;
    std::optional<std::string> title_;
    std::vector<CopyableValueRow *> rows_;
    QAbstractButton *guide_ = nullptr;
};

// A link-style button: a symbol and a text in the accent colour, underlined while hovered.
class LinkButton : public QAbstractButton {
    Q_OBJECT
public:
    LinkButton(std::string symbol, QWidget *parent = nullptr);
    void setLabel(std::string_view text);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    std::string symbol_;
    bool hovered_ = false;
};
