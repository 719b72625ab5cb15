#include "ui/CopyButton.h"

#include "foundation/LanguageManager.h"
#include "foundation/Localization.h"
#include "foundation/QtText.h"
#include "ui/Symbols.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

CopyButton::CopyButton(QWidget *parent)
    : IconButton(sym("doc.on.doc"), 12, {ColorName::secondaryLabel}, {ColorName::label}, {20, 20}, parent) {
    connect(this, &QAbstractButton::clicked, this, &CopyButton::copy);
    connect(&LanguageManager::shared(), &LanguageManager::languageChanged, this, &CopyButton::refresh);
    refresh();
}

void CopyButton::copy() {
    QGuiApplication::clipboard()->setText(toQString(value_));
    copied_ = true;
    refresh();
    // Each press schedules its own reset; an earlier one is never cancelled. The button owns the timer,
    // so a button closed before it fires gets no call.
    QTimer::singleShot(kCopiedMs, this, [this] {
        copied_ = false;
        refresh();
    });
}

void CopyButton::refresh() {
    setSymbol(copied_ ? sym("checkmark") : sym("doc.on.doc"));
    Tint tint = copied_ ? Tint{ColorName::green} : Tint{ColorName::secondaryLabel};
    setTints(tint, copied_ ? tint : Tint{ColorName::label});
    setToolTip(toQString(loc("common.copy", "Copy")));
}
