// The user's language choice as an observable object on the main thread.
#pragma once

#include "foundation/Localization.h"

#include <QObject>

class LanguageManager : public QObject {
    Q_OBJECT
public:
    static LanguageManager &shared();

    AppLanguage language() const { return language_; }
    // Saves and applies a new choice; the same choice again changes nothing.
    void setLanguage(AppLanguage language);

signals:
    void languageChanged(AppLanguage language);

private:
    LanguageManager();
    AppLanguage language_ = AppLanguage::system;
};
