// The About window's content: the icon, the name, the version capsule that copies a one-line summary
// for problem reports, the tagline, the dedication, the project links, the self-update section and the
// contact line. Every text follows the language at once; colours follow light and dark.
#pragma once

#include "updater/Updater.h"

#include <QWidget>

class AboutLinkButton;
class AboutUpdateSection;
class HoverButton;
class Label;
class QLabel;
class SymbolView;

class AboutWindowView : public QWidget {
    Q_OBJECT
public:
    explicit AboutWindowView(Updater &updater, QWidget *parent = nullptr);

    // What a click on the version capsule does: the summary on the clipboard, then a checkmark that goes
    // away 1.8 s after this click. Each click schedules its own reset; none is cancelled or moved.
    void copyDiagnosticSummary();
    bool copied() const { return copied_; }

    HoverButton *versionCapsule() const { return version_; }
    Label *versionText() const { return versionText_; }
    Label *copiedText() const { return copiedText_; }
    Label *tagline() const { return tagline_; }
    Label *dedication() const { return dedication_; }
    const std::vector<AboutLinkButton *> &links() const { return links_; }
    AboutUpdateSection *updateSection() const { return update_; }
    HoverButton *contactLink() const { return contact_; }
    Label *contactText() const { return contactText_; }

    static constexpr int kWidth = 390;
    static constexpr int kCopiedMs = 1800;
    static constexpr int kCopiedFadeInMs = 150;
    static constexpr int kCopiedFadeOutMs = 200;
    static constexpr const char *kAuthorLine = "Made by Mirrowfen";

signals:
    void copiedChanged(bool copied);
    // Texts or the update section changed: the window's height may have to follow.
    void contentChanged();

private:
    QWidget *buildHeader();
    QWidget *buildDedication();
    QWidget *buildLinks();
    QWidget *buildFooter();
    void setCopied(bool copied);
    void refreshVersion();
    void fadeVersion();
    void refreshContact();
    void refreshTexts();

    bool copied_ = false;
    QLabel *icon_ = nullptr;
    HoverButton *version_ = nullptr;
    Label *versionText_ = nullptr;
    SymbolView *copiedSymbol_ = nullptr;
    Label *copiedText_ = nullptr;
    Label *tagline_ = nullptr;
    Label *dedication_ = nullptr;
    std::vector<AboutLinkButton *> links_;
    AboutUpdateSection *update_ = nullptr;
    HoverButton *contact_ = nullptr;
    SymbolView *contactSymbol_ = nullptr;
    Label *contactText_ = nullptr;
};
