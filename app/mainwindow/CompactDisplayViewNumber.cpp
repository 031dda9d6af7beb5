// The display panel's number entry: showing a number with the party it resolves to, keys and key clicks,
// transfer and divert target entry, picked contacts and pastes.
#include "app/core/CoreLog.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Tools.h"
#include "app/core/ToolsUi.h"
#include "app/mainwindow/CompactDisplayView.h"
#include "app/mainwindow/FancyLabel.h"
#include "app/mainwindow/ImageView.h"
#include "app/mainwindow/LastDials.h"
#include "app/mainwindow/MwShared.h"
#include "app/mainwindow/MwText.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/NSBridge.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>

namespace {

// Codes that keyCharacter returns and onKeyPressed tests. The value 3 is also the control
// character that Ctrl+C can carry as its text, so keyCharacter has to turn that key back into a
// letter before the two are compared.
constexpr char16_t kEnter = 3;
constexpr char16_t kBackspace = 8;
constexpr char16_t kUpArrow = 0xF700;
constexpr char16_t kDownArrow = 0xF701;
constexpr char16_t kFunctionKeys = 0xF700;  // this and above: arrows and other function keys

// The key's character ignoring modifiers, in the terms the display's rules use: Return 13, keypad Enter 3,
// Escape 27, Backspace 127, Up and Down 0xF700 and 0xF701, other function keys above those. Posted keys
// (tools::postKeyboardClick) carry their character as the key code.
char16_t keyCharacter(const QKeyEvent& e) {
    // The named keys are settled first: their Qt codes lie at 0x01000000 and above, so the range
    // test further down would turn them into an ignored function key.
    switch (e.key()) {
        case Qt::Key_Return:
            return mw::kReturnKey;
        case Qt::Key_Enter:
            return kEnter;
        case Qt::Key_Escape:
            return mw::kEscapeKey;
        case Qt::Key_Backspace:
            return mw::kDeleteKey;
        case Qt::Key_Up:
            return kUpArrow;
        case Qt::Key_Down:
            return kDownArrow;
        default:
            break;
    }
    const int key = e.key();
    // What is left of Qt's non-character keys (F1, Home, Shift and so on) shares one code above
    // the arrows, which onKeyPressed drops at its kFunctionKeys test.
    if (key >= 0x01000000)
        return 0xF704;
    const QString text = e.text();
    // With Control held X11 gives a control character as the text: take the letter from the key.
    if (key >= Qt::Key_A && key <= Qt::Key_Z && (text.isEmpty() || text[0].unicode() < 32)) {
        // Ctrl+C arrives as key 0x43 with character 3 as its text; this gives 'c', which
        // onKeyPressed takes as copy. Without it the 3 would equal kEnter and dial the number.
        // With Shift held as well the result is 'C', which matches none of the cut, copy and paste
        // letters.
        const QChar letter(key);
        return (e.modifiers() & Qt::ShiftModifier ? letter : letter.toLower()).unicode();
    }
    if (!text.isEmpty())
        return text[0].unicode();
    // A posted key without text is read from its key code, so a posted 27 comes back as Escape.
    // Codes that do not fit give 0, which onKeyPressed ignores.
    return key > 0 && key < 0xFFFF ? char16_t(key) : 0;
}

// Reads the first character only: '7' gives 7, '*' gives 10, '#' gives 11. An empty or other key
// gives -1, and onClickKey then plays no tone.
int touchTone(const QString& key) {
    if (key.isEmpty())
        return -1;
    const QChar c = key[0];
    if (c >= '0' && c <= '9')
        return c.unicode() - '0';
    if (c == '*')
        return 10;
    if (c == '#')
        return 11;
    return -1;
}

// Returns null without an engine and also when the lookup's QVariant holds something other than a
// contact, so callers need a single null test.
ContactPtr lookupContact(const QString& number) {
    if (!theEngine)
        return nullptr;
    const QVariant v = theEngine->ABLookupNumber(number, true);
    return v.canConvert<ContactPtr>() ? v.value<ContactPtr>() : nullptr;
}

// A caller who withholds the number: what SIP and the PBX put in its place ("anonymous",
// "sip:anonymous@anonymous.invalid", "Restricted"…), or nothing at all.
bool isHiddenCaller(const QString& number) {
    const QString n = number.trimmed().toLower();
    return n.isEmpty() || n.contains(QLatin1String("anonymous")) || n == QLatin1String("restricted") ||
           n == QLatin1String("private") || n == QLatin1String("unavailable") ||
           n == QLatin1String("unknown");
}

}  // namespace

// ---- Shared reads ----

QString CompactDisplayView::typedText() const {
    return m_edUserNumber->text();
}

// The gate for number entry: the owner line must exist and accept typing. Keys, pastes and link
// numbers test it before they change the field; setUserNumber uses it to choose between the search
// list and the call labels.
bool CompactDisplayView::typingAllowed() const {
    return m_ownerLine && m_ownerLine->canType();
}

int CompactDisplayView::ownerStatus() const {
    return m_ownerLine ? m_ownerLine->decodeCallState() : 0;
}

// 0 stands for no transfer, also when there is no engine. Mode 1 sends the entered number to a
// blind transfer; the other nonzero modes send it to a divert.
int CompactDisplayView::transferMode() const {
    return theEngine ? theEngine->m_nTransferMode : 0;
}

// The engine keeps -1 while no attended transfer line is set. With one set, a number entered
// during a transfer is called like an ordinary one.
bool CompactDisplayView::attendedLineSet() const {
    return theEngine && theEngine->m_nAttTransferLine != -1;
}

// True when the display is a number field: the line is in status 0 or 1, or a transfer target is
// awaited and no attended line has taken over. Without an owner line the status counts as 0, so
// the field shows then too.
bool CompactDisplayView::entryState() const {
    const int status = ownerStatus();
    return status == 0 || status == 1 || (transferMode() != 0 && !attendedLineSet());
}

void CompactDisplayView::stopBusyAndDial() {
    if (!m_audio)
        return;
    m_audio->busyStop();
    m_audio->dialtoneStop();
}

void CompactDisplayView::releaseCurrentLine() {
    // The pointer is copied before releaseLine, so that showButtonIdle still reaches the line that
    // was shown even if the release changes m_ownerLine.
    IUiLine* line = m_ownerLine;
    if (m_lines)
        m_lines->releaseLine(nullptr);
    if (line)
        line->showButtonIdle();
}

// ---- Showing a number ----

bool CompactDisplayView::setUserNumber(const QString& number, bool hideLogo) {
    const bool typing = typingAllowed();
    const bool entry = entryState();
    const bool filled = !number.isEmpty();

    // While typing, the host gets the search matches for the new number, an empty one included;
    // otherwise an open search list is asked to close.
    if (typing) {
        QVariantList matches;
        if (theEngine)
            theEngine->ABGetSearchMatches(matches, number);
        if (m_host)
            m_host->showCompactSearch(number, matches);
    } else if (m_host) {
        m_host->compactSearchWantClose();
    }

    QString name, company, group, source;
    QPixmap picture;
    bool known = false;
    if (!filled) {
    } else if (number == QLatin1String("PlayFile") || number == QLatin1String("RecordFile")) {
        if (theEngine)
            picture = theEngine->m_imgMusic;
        company = mw::tr(".playfile.info");
    } else if (number == QLatin1String("Barge In")) {
        if (theEngine)
            picture = theEngine->m_imgGroup1;
        company = mw::tr(".bargein.info");
    } else if (ContactPtr c = lookupContact(number)) {
        name = c->getDisplayNameForDisplay();
        company = c->company();
        if (company.isEmpty()) {
            // A contact without a company shows the name of its bridge instead, provided the
            // bridge is not the local one.
            if (BridgePtr b = c->bridge(); b && !b->m_bLocal)
                company = b->m_name;
        }
        if (company == name)
            company.clear();
        if (!c->image().isNull())
            picture = QPixmap::fromImage(c->image());
        // A contact with a deleted extension still supplies its texts and picture but counts as
        // unknown, so outside a transfer the line's remote name replaces its name below.
        known = !c->bExtensionDeleted;
        source = c->strMatchSource();
        if (entry && source.isNull())
            source = c->availability();
    }

    // Merges the contact with what the line reports. Contact "Anna" without a company and remote
    // name "Desk 2" give name "Anna", company "Desk 2" and an empty group. An unknown number with
    // remote name "Bob" gives name "Bob" alone, since the equal group is dropped.
    if (filled) {
        const QString remoteName = m_ownerLine ? m_ownerLine->remoteName() : QString();
        if (m_ownerLine && transferMode() == 0) {
            group = remoteName;
            if (!known)
                name = remoteName;
        }
        // A non-empty remoteName implies that m_ownerLine exists, so it is used here without a
        // test. A remote name that merely repeats the extension tells nothing new, so name and
        // group are left empty.
        if (!remoteName.isEmpty() && remoteName == m_ownerLine->remoteExt()) {
            name.clear();
            group.clear();
        } else if (group == name) {
            group.clear();
        }
        if (company.isEmpty()) {
            company = group;
            group.clear();
        }
        if (name == number)
            name.clear();
    }
    // The match source takes the first free line, company before group. With both filled it is not
    // shown.
    if (!source.isEmpty()) {
        const QString s = QStringLiteral("(%1)").arg(source);
        if (company.isEmpty())
            company = s;
        else if (group.isEmpty())
            group = s;
    }
    if (group.isEmpty() && company.trimmed() == name.trimmed())
        company.clear();

    if (m_ownerLine)
        m_ownerLine->setCallResolvedName(name);
    m_imgUser = picture;
    // Enter on an empty field reads this flag in onKeyPressed, so hideLogo decides more than the
    // picture: it also chooses what the next Enter does.
    m_bDrawLogo = !hideLogo && number.isEmpty();

    m_lbUserNumber->setText(number);
    m_edUserNumber->setText(number);
    m_edUserPlaceholder->setHidden(!m_bDrawLogo);
    m_lbUserName->setText(name);
    m_lbCompany->setText(company);
    m_lbGroup->setText(group);
    const bool hidden = typing ? true : !m_bDisplayEnabled;
    for (FancyLabel* l : {m_lbUserName, m_lbUserNumber, m_lbCompany, m_lbGroup, m_lbCallDuration})
        l->setHidden(hidden);
    hideIcons();

    // From here known also covers text that is no valid number. The host therefore gets true both
    // for a resolved contact and for something that could not be dialled as a number.
    if (!known)
        known = !tools::stringIsValidQORNumber(number, true, true);
    if (m_host)
        m_host->onDisplayNumberChanged(number.isEmpty(), known);
    update();

    if (m_bDrawLogo || typing) {
        m_imgPuppet->changeImage2(QPixmap());
        m_imgPuppet->setOpacity(1.0);
    } else if (!m_imgUser.isNull()) {
        m_imgPuppet->changeImage2(m_imgUser);
        m_imgPuppet->setOpacity(theEngine ? theEngine->m_fUserPictureAlpha : 0.5);
    } else {
        // Without a photo: the incognito picture only for a caller who hides the number, a plain person else.
        const QPixmap none = !theEngine               ? QPixmap()
                             : isHiddenCaller(number) ? theEngine->m_imgAnonymous
                                                      : theEngine->m_imgCaller;
        m_imgPuppet->changeImage2(none);
        m_imgPuppet->setOpacity(theEngine ? theEngine->m_fAnonymousPictureAlpha : 0.8);
    }

    // The white number frame goes with the number: outside number entry the call's labels use its place.
    m_compactNumberFrame->setHidden(!entry);
    m_edUserNumber->setHidden(!entry);
    // Once the display leaves number entry, the main view is told to show its keyboard, except
    // while the scheduled conferences view is open.
    if (!entry && theEngine && !theEngine->m_scheduledConferencesView && theEngine->m_mainView)
        theEngine->m_mainView->startupShowKeyboard(true, true);
    return known;
}

// ---- Key clicks (the dial pad) ----

void CompactDisplayView::onClickKey(const QString& key) {
    endNotice();
    const int tone = touchTone(key);
    const bool typing = typingAllowed();
    // Digits sent into a call are often PINs: they stay out of the log.
    mw::logUser(typing || key.isEmpty() ? QStringLiteral("User clicked button [%1]").arg(key)
                                        : QStringLiteral("User sent DTMF"));
    if (tone >= 0 && m_audio)
        m_audio->playTouchtone(tone);
    if (typing) {
        const QString next = typedText() + key;
        if (transferMode() != 0) {
            if (m_audio)
                m_audio->dialtoneStop();
            setUserNumber(next, false);
        } else {
            setUserNumber(next, true);
        }
    } else if (m_ownerLine) {
        m_ownerLine->onKeyClickDtmf(key);
    }
}

// ---- Key presses ----

void CompactDisplayView::onKeyPressed(const QKeyEvent& event) {
    endNotice();
    // The find shortcut is handled before the owner line is tested, so the startup layout's search
    // bar can be focused with no line at all.
    if (theEngine && theEngine->m_bStartupLayout && tools::getKeyOpFromEvent(&event) == tools::kKeyOpFind) {
        if (m_host)
            m_host->startupFocusSearchBar();
        return;
    }
    if (!m_ownerLine)
        return;
    const char16_t c = keyCharacter(event);
    if (c == 0)
        return;
    const bool command = event.modifiers() & Qt::ControlModifier;
    // The state is read once here, before the branches below drop, release or open lines, so the
    // later tests all see the state in which the key arrived.
    const int status = ownerStatus();
    const bool typing = typingAllowed();
    const bool normal = transferMode() == 0;
    const bool attended = attendedLineSet();
    IUiLine* line = m_ownerLine;

    if (c == kEnter || c == mw::kReturnKey) {
        mw::logUser(QStringLiteral("ENTER key received"));
        if (!typing) {
            // Outside typing, Enter answers a line in status 8 or 4 and is otherwise swallowed.
            if (status == 8 || status == 4) {
                if (m_audio)
                    m_audio->intercomStop();
                line->onKeyClickAnswer();
            }
            return;
        }
        // Enter dials what the field shows. A contact found by a suffix guess may store a longer number, but
        // while typing the display hides every label: the user picks it from the search list to dial it.
        const QString number = typedText();
        if (normal || attended) {
            if (status != 0 && status != 1)
                return;
            if (!number.isEmpty()) {
                stopBusyAndDial();
                // If the line refuses the call, the field is emptied and the logo returns.
                if (!line->onKeyClickCall(number))
                    setUserNumber(QString(), false);
                return;
            }
            const QString last = m_lastDials ? m_lastDials->getLastDial() : QString();
            // Enter on an empty field recalls the last number without dialling it; a second Enter
            // then dials it. With nothing to recall, the first Enter hides the logo and opens the
            // line, with a dial tone if an account is active. The next one finds neither logo nor
            // number and posts an Escape, which closes the entry again.
            if (m_bDrawLogo) {
                const bool account = theEngine && theEngine->m_accountsManager &&
                                     theEngine->m_accountsManager->hasActiveAccounts();
                if (last.isEmpty() && account && m_audio)
                    m_audio->dialtoneStart();
                setUserNumber(last, true);
                if (m_lines)
                    m_lines->openCurrentLine();
            } else if (!last.isEmpty()) {
                stopBusyAndDial();
                if (m_lines)
                    m_lines->openCurrentLine();
                setUserNumber(last, false);
            } else {
                tools::postKeyboardClick(mw::kEscapeKey, Qt::NoModifier);
            }
            return;
        }
        // Enter during target entry: transfer status 1 or 3 makes it drop, otherwise the field's
        // text becomes the blind transfer or divert target.
        const int ts = line->transferStatus();
        if (ts == 1 || ts == 3) {
            line->onKeyClickDrop();
        } else if (transferMode() == 1) {
            const QString target = typedText();
            line->onKeyClickBlindTransfer(target);
            setUserNumber(target, true);
        } else {
            line->onKeyClickDivertToNumber(typedText());
        }
        return;
    }

    if (c == mw::kEscapeKey) {
        mw::logUser(QStringLiteral("ESCAPE key received"));
        if (line->callId() > 1000) {
            stopBusyAndDial();
            if (theEngine)
                theEngine->UIExitTransferCallMode(line->lineIndex(), false);
            return;
        }
        if (!normal && !attended) {
            if (line->transferStatus() == 1)
                line->onKeyClickDrop();
            else if (theEngine)
                theEngine->UIExitTransferCallMode(line->lineIndex(), false);
            return;
        }
        // Read before onKeyClickDrop and the release, either of which may change the line's state;
        // it decides below whether to go back to the attended transfer line.
        const bool fromAttended = line->isOpenedFromAttTransfer();
        stopBusyAndDial();
        // A true result ends the handling here. Otherwise there was nothing to drop, and Escape
        // closes the number entry instead.
        if (line->onKeyClickDrop())
            return;
        // Taken before the field is emptied. In the startup layout the first Escape thus clears a
        // typed number, and one pressed on an empty field clears the search bar.
        const bool hadText = !typedText().isEmpty();
        releaseCurrentLine();
        if (fromAttended) {
            if (m_lines)
                m_lines->switchToAttTransferLine();
            return;
        }
        renderLineStatus();
        setUserNumber(QString(), false);
        if (!hadText && theEngine && theEngine->m_bStartupLayout && m_host)
            m_host->startupClearSearchBar();
        return;
    }

    if (c == kUpArrow || c == kDownArrow) {
        mw::logUser(QStringLiteral("ARROWs key received"));
        if (!typing || !m_lastDials)
            return;
        // An empty result, such as at the end of the list, leaves the field as it is.
        const QString n = c == kUpArrow ? m_lastDials->getPrevDial() : m_lastDials->getNextDial();
        if (n.isEmpty())
            return;
        if (m_audio)
            m_audio->dialtoneStop();
        setUserNumber(n, true);
        if (normal && m_lines)
            m_lines->openCurrentLine();
        return;
    }
    // Up and Down were handled above, so what remains is ignored. Typed characters from 0xF700 up,
    // such as the full-width digit U+FF11, fall out here too.
    if (c >= kFunctionKeys)
        return;

    if (!typing) {
        // In status 5 or 2 the character takes the dial pad's path and is sent as DTMF.
        if (status == 5 || status == 2)
            onClickKey(event.text().isEmpty() ? QString(QChar(c)) : event.text().left(1));
        return;
    }

    const QString current = typedText();
    QString next;
    bool cut = false;
    if (c == mw::kDeleteKey || c == kBackspace) {
        next = current.left(qMax<qsizetype>(0, current.size() - 1));
        // Deleting the last character gives the line back: "12" becomes "1" and keeps it, "1"
        // becomes empty and releases it. During a transfer the line stays, as it carries the call.
        if (normal && next.isEmpty())
            releaseCurrentLine();
    } else if (command) {
        // Only cut, copy and paste: any other Control combination leaves the number as it is.
        if (c == 'x') {
            tools::stringCopyToClipboard(current, false);
            cut = true;
        } else if (c == 'c') {
            tools::stringCopyToClipboard(current, false);
            next = current;
        } else if (c == 'v') {
            next = current + pasteboardNumber();
        } else {
            return;
        }
    } else {
        QString ch{QChar(c)};
        // A space after the first character is kept as typed, for grouping digits; everything else
        // goes through the telephone parse, which may change or remove it.
        if (current.isEmpty() || c != ' ')
            ch = tools::stringPreparseForTel(ch, 1, false);
        next = current + ch;
    }

    if (normal) {
        stopBusyAndDial();
        if (cut) {
            if (m_lines)
                m_lines->releaseLine(nullptr);
        } else if (current.isEmpty() && !next.isEmpty() && m_lines) {
            // The line is opened when the first character arrives, not for each one. A character
            // that the parse removed leaves next empty and opens nothing.
            m_lines->openCurrentLine();
        }
        setUserNumber(next, false);
    } else {
        setUserNumber(next, true);
    }
}

QString CompactDisplayView::pasteboardNumber() const {
    return tools::stringPreparseForTel(QGuiApplication::clipboard()->text(), 128, false);
}

// ---- Transfer and divert target entry ----

void CompactDisplayView::onTransferModeChanged() {
    // Modes 1 and 2 park the call's number in m_callNumber and empty the field for the target,
    // with a prompt and a dial tone. Another mode puts the parked number back and redraws the line
    // status over the prompt.
    const int mode = transferMode();
    if (mode == 1 || mode == 2) {
        m_callNumber = typedText();
        setUserNumber(QString(), true);
        setLineStatusText(mw::tr(mode == 1 ? ".msg.transferdial" : ".msg.divertdial"));
        if (m_audio)
            m_audio->dialtoneStart();
        return;
    }
    if (m_audio)
        m_audio->dialtoneStop();
    setUserNumber(m_callNumber, true);
    renderLineStatus();
}

void CompactDisplayView::onLineOpenedByClick(const QString& number, IUiLine* line) {
    // The owner line must be set first: setUserNumber reads it for the typing state, the status
    // and the remote name.
    setOwnerLine(line);
    if (m_audio) {
        m_audio->busyStop();
        if (number.isEmpty())
            m_audio->dialtoneStart();
        else
            m_audio->dialtoneStop();
    }
    setUserNumber(number, true);
}

// ---- Picks, pastes and hand-overs ----

void CompactDisplayView::gdOnABPickedContact(const DialPick& pick, double delay) {
    if (delay <= 0) {
        onABPickedContact(pick);
        return;
    }
    // The pick is captured by value because the caller's reference may be gone when the callback
    // runs. A delay of 0.25 is passed on as 250.
    later(int(delay * 1000), [this, pick] { onABPickedContact(pick); });
}

void CompactDisplayView::onABPickedContact(const DialPick& pick) {
    const QString number = pick.getBridgedNumber();
    setUserNumber(number, true);
    if (!m_ownerLine)
        return;
    const int mode = transferMode();
    // The picked number is acted on at once, without Enter: called normally or on an attended
    // line, otherwise used as the transfer or divert target.
    if (mode == 0 || attendedLineSet()) {
        m_ownerLine->onKeyClickCall(number);
    } else if (mode == 1) {
        m_ownerLine->onKeyClickBlindTransfer(number);
        // Written again so that the display ends on the target whatever the transfer call showed
        // meanwhile.
        setUserNumber(number, true);
    } else {
        setUserNumber(QString(), false);
        m_ownerLine->onKeyClickDivertToNumber(number);
    }
}

void CompactDisplayView::onAddNumberToNewContact() {
    if (theEngine)
        theEngine->showNewContact(typedText());
}

void CompactDisplayView::dialPasteboard() {
    if (!typingAllowed() || !theEngine)
        return;
    DialPick pick;
    // The clipboard text goes to the engine, not into the field; compare pasteIntoNumber, which
    // fills the field and waits for Enter.
    pick.number = tools::stringFromLink(QGuiApplication::clipboard()->text());
    pick.bActivateUI = true;
    theEngine->UISendNumberAndMakeCall(pick);
}

void CompactDisplayView::onPasteFromHotkey() {
    mw::logUser(QStringLiteral("User pasted from hotkey on display"));
    dialPasteboard();
}

void CompactDisplayView::gdOnOutsideNumber(const QString& number) {
    // A desktop link's number: shown ready to dial; the user presses Enter.
    if (!typingAllowed())
        return;
    if (m_audio)
        stopBusyAndDial();
    // The field is tested before setUserNumber replaces its text: a line is opened only if nothing
    // was typed yet, since typing has already opened one.
    if (transferMode() == 0 && typedText().isEmpty() && m_lines)
        m_lines->openCurrentLine();
    setUserNumber(tools::stringPreparseForTel(number, 128, false), transferMode() != 0);
}
