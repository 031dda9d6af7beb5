// The two colour schemes (dark 0, light 1): the colour strings, alphas and image names that
// PhoneEngine::setScheme turns into the hub's colour and image members. The tables are X-macros so that the
// members, the scheme structure and the loading code stay in step. Plain data, any thread.
#pragma once

#include <QString>

// X(member, dark, light): six hex digits; an empty text is no colour (nil). The call colour (an open or
// connected line, the Call button: m_clrButtonBk3) is green in both schemes, so that it stands apart from a
// ringing line's blue (m_clrButtonBk7) in the light one too.
#define QP_SCHEME_COLOURS(X)                      \
    X(m_clrButtonBorder, "", "CCCCCC")            \
    X(m_clrPlaceholder, "808080", "FAFAFA")       \
    X(m_clrButtonBk1, "484848", "FFFFFF")         \
    X(m_clrButtonBk2, "666666", "EEEEEE")         \
    X(m_clrButtonBk3, "037303", "037303")         \
    X(m_clrButtonBk4, "CE0002", "CE0002")         \
    X(m_clrButtonBk5, "EEB500", "FFC500")         \
    X(m_clrButtonBk6, "196D94", "196D94")         \
    X(m_clrButtonBk7, "196D94", "196D94")         \
    X(m_clrButtonBk8, "363636", "FFFFFF")         \
    X(m_clrMainBackground, "242424", "FFFFFF")    \
    X(m_clrSearchBackground, "242424", "F0F0F0")  \
    X(m_clrDisplayBackground, "242424", "F0F0F0") \
    X(m_clrPanelBackground, "282828", "FEFEFE")   \
    X(m_clrRowBackground, "4E4E4E", "D0D0D0")     \
    X(m_clrRowAlternate, "363636", "F0F0F0")      \
    X(m_clrText, "D4D4D4", "010101")              \
    X(m_clrHeaderBackground, "363636", "FEFEFE")  \
    X(m_clrHeaderText, "D4D4D4", "010101")        \
    X(m_clrHeaderLine, "585858", "D0D0D0")        \
    X(m_clrListBackground, "242424", "FFFFFF")    \
    X(m_clrFieldText, "D4D4D4", "000000")         \
    X(m_clrGrayText, "BBBBBB", "BBBBBB")          \
    X(m_clrLabelText, "D4D4D4", "585858")         \
    X(m_clrLabelText2, "666666", "CCCCCC")        \
    X(m_clrAccent, "25A0DA", "0075A0")            \
    X(m_clrAccent2, "25A0DA", "0075A0")           \
    X(m_clrSelectionFill, "18698E", "00658C")

// X(member, isHolder, dark name, light name): an empty light name is the dark name with "_white" inserted
// before an "@2x" suffix (or appended). A person's status pictures sit on the scheme's rows: the dark scheme
// takes their pale forms, the light one their deep ones (the plain names, which models and settings hold).
#define QP_SCHEME_IMAGES(X)                                                            \
    X(m_imgTbKeypadBar, true, "tb_keypad", "")                                         \
    X(m_imgTbChatBar, true, "tb_chat", "")                                             \
    X(m_imgTbRecents, false, "tb_recents", "")                                         \
    X(m_imgArrowUp, false, "arrow_up", "")                                             \
    X(m_imgArrowDn, false, "arrow_dn", "")                                             \
    X(m_imgConference, true, "conference", "")                                         \
    X(m_imgBxfer, true, "bxfer", "")                                                   \
    X(m_imgAttxfer, true, "attxfer", "")                                               \
    X(m_imgMuteOn, true, "mute_on", "")                                                \
    X(m_imgMuteOff, true, "mute_off", "mute_off")                                      \
    X(m_imgMuteOff2, true, "mute_off", "")                                             \
    X(m_imgSpeaker, true, "speaker", "")                                               \
    X(m_imgSpeaker2, true, "speaker", "speaker")                                       \
    X(m_imgKeypad, true, "keypad", "")                                                 \
    X(m_imgBackspace, true, "backspace", "")                                           \
    X(m_imgAddContact, true, "add_contact", "")                                        \
    X(m_imgAutoAnswerBlue, false, "AutoAnswer_blue", "AutoAnswer_blue")                \
    X(m_imgAutoAnswer, false, "AutoAnswer", "")                                        \
    X(m_imgDivertvoicemail, true, "divertvoicemail", "")                               \
    X(m_imgMwigrey, false, "mwigrey", "mwigrey")                                       \
    X(m_imgMwiwhite, false, "mwiwhite", "")                                            \
    X(m_imgMwiblue, false, "mwiblue", "mwiblue")                                       \
    X(m_imgQuicklink, false, "quicklink", "")                                          \
    X(m_imgQWhite, false, "Q_White", "")                                               \
    X(m_imgQGray, false, "Q_Gray", "Q_Gray")                                           \
    X(m_imgInoffice, false, "inoffice", "")                                            \
    X(m_imgOutofoffice, false, "outofoffice", "")                                      \
    X(m_imgLogoWhite, false, "logo_white", "logo2_white")                              \
    X(m_imgHold1, true, "hold1", "")                                                   \
    X(m_imgResume1, true, "resume1", "")                                               \
    X(m_imgResume2, false, "resume2", "")                                              \
    X(m_imgPause2, false, "pause2", "")                                                \
    X(m_imgContactQor, false, "contact_qor", "")                                       \
    X(m_imgContactBook, false, "contact_book", "")                                     \
    X(m_imgPersonalContacts, false, "PersonalContacts", "")                            \
    X(m_imgGroupchat, false, "groupchat", "")                                          \
    X(m_imgTbSettings, false, "tb_settings", "")                                       \
    X(m_imgGarbage, false, "garbage", "")                                              \
    X(m_imgWebmeeting, false, "webmeeting", "")                                        \
    X(m_imgAddcontact, false, "addcontact", "")                                        \
    X(m_imgMeeting, false, "meeting", "")                                              \
    X(m_imgDownload, false, "Download", "")                                            \
    X(m_imgPlayOnPhone2, false, "PlayOnPhone2", "")                                    \
    X(m_imgAdd, false, "add", "")                                                      \
    X(m_imgAdvanced, false, "Advanced", "")                                            \
    X(m_imgComposeChat, false, "ComposeChat", "")                                      \
    X(m_imgVoicemailGreetings, false, "VoicemailGreetings", "")                        \
    X(m_imgGarbage2, false, "garbage", "")                                             \
    X(m_imgRefresh, false, "refresh", "Refresh_white")                                 \
    X(m_imgCall, false, "call", "")                                                    \
    X(m_imgCallHistoryOutgoingCall, false, "call_history_outgoing_call@2x", "")        \
    X(m_imgCallHistoryMissedCall, false, "call_history_missed_call@2x", "")            \
    X(m_imgCallHistoryIncomingCall, false, "call_history_incoming_call@2x", "")        \
    X(m_imgAbandonedQueueCall, false, "AbandonedQueueCall", "")                        \
    X(m_imgDealtWith, false, "dealtWith", "")                                          \
    X(m_imgDealingWith, false, "dealingWith", "")                                      \
    X(m_imgEdit, false, "edit", "")                                                    \
    X(m_imgGarbage3, false, "garbage", "")                                             \
    X(m_imgEmail, false, "email", "")                                                  \
    X(m_imgAudioConference, false, "AudioConference", "")                              \
    X(m_imgVideoConference, false, "VideoConference", "")                              \
    X(m_imgAvailable24x24, false, "Available24x24_pale@2x", "Available24x24@2x")       \
    X(m_imgAway24x24, false, "Away24x24_pale@2x", "Away24x24@2x")                      \
    X(m_imgOutofoffice24x24, false, "Outofoffice24x24_pale@2x", "Outofoffice24x24@2x") \
    X(m_imgCustom124x24, false, "Custom124x24_pale@2x", "Custom124x24@2x")             \
    X(m_imgCustom224x24, false, "Custom224x24_pale@2x", "Custom224x24@2x")             \
    X(m_imgDND24x24, false, "DND24x24_pale@2x", "DND24x24@2x")                         \
    X(m_imgConnected24x24, false, "Connected24x24_pale@2x", "Connected24x24@2x")       \
    X(m_imgDisconected24x24, false, "Disconected24x24_pale@2x", "Disconected24x24@2x") \
    X(m_imgDigit0, true, "digit0", "")                                                 \
    X(m_imgDigit1, true, "digit1", "")                                                 \
    X(m_imgDigit2, true, "digit2", "")                                                 \
    X(m_imgDigit3, true, "digit3", "")                                                 \
    X(m_imgDigit4, true, "digit4", "")                                                 \
    X(m_imgDigit5, true, "digit5", "")                                                 \
    X(m_imgDigit6, true, "digit6", "")                                                 \
    X(m_imgDigit7, true, "digit7", "")                                                 \
    X(m_imgDigit8, true, "digit8", "")                                                 \
    X(m_imgDigit9, true, "digit9", "")                                                 \
    X(m_imgDigitStar, true, "digitStar", "")                                           \
    X(m_imgDigitHash, true, "digitHash", "")                                           \
    X(m_imgTbConference, true, "tb_conference", "")                                    \
    X(m_imgTbConference2, true, "tb_conference", "")

// X(member, isHolder, name): made once by init, the same in both schemes.
#define QP_FIXED_IMAGES(X)                                                             \
    X(m_imgRecordingRed, true, "recording_red")                                        \
    X(m_imgRecordingOn, true, "recording_on")                                          \
    X(m_imgRejectCall, true, "reject_call")                                            \
    X(m_imgContactDrop, false, "ContactDrop")                                          \
    X(m_imgContactGreen, false, "ContactGreen")                                        \
    X(m_imgFax, false, "fax")                                                          \
    X(m_imgGroup1, false, "group1")                                                    \
    X(m_imgMusic, false, "music")                                                      \
    X(m_imgQueueconnectedcall, false, "queueconnectedcall@2x")                         \
    X(m_imgQueuewaitingcall, false, "queuewaitingcall@2x")                             \
    X(m_imgActiveCallConnected, false, "ActiveCallConnected@2x")                       \
    X(m_imgActiveCallDialing, false, "ActiveCallDialing@2x")                           \
    X(m_imgActiveCallConnecting, false, "ActiveCallConnecting@2x")                     \
    X(m_imgActiveCallRinging, false, "ActiveCallRinging@2x")                           \
    X(m_imgPuppetAvailable, false, "puppet_available")                                 \
    X(m_imgPuppetAway, false, "puppet_away")                                           \
    X(m_imgPuppetOutofoffice, false, "puppet_outofoffice")                             \
    X(m_imgPuppetCustom1, false, "puppet_custom1")                                     \
    X(m_imgPuppetCustom2, false, "puppet_custom2")                                     \
    X(m_imgPuppetDnd, false, "puppet_dnd")                                             \
    X(m_imgPuppetConnected, false, "puppet_connected")                                 \
    X(m_imgPuppetDisconnected, false, "puppet_disconnected")                           \
    X(m_imgAnonymous, false, "anonymous")                                              \
    X(m_imgCaller, false, "caller")                                                    \
    X(m_imgFinger, false, "finger")                                                    \
    X(m_imgContactQorWhite, false, "contact_qor_white")                                \
    X(m_imgContactMobileWhite, false, "contact_mobile_white")                          \
    X(m_imgContactBookWhite, false, "contact_book_white")                              \
    X(m_imgContactDrWhite, false, "contact_dr_white")                                  \
    X(m_imgPersonalContactsWhite, false, "PersonalContacts_white")                     \
    X(m_imgPersonalContactsWhite2, false, "PersonalContacts_white")                    \
    X(m_imgMessageinYellow, false, "Messagein_yellow")                                 \
    X(m_imgMessageinGreen, false, "Messagein_green")                                   \
    X(m_imgMessageinGrey, false, "Messagein_grey")                                     \
    X(m_imgTbRecentsBlue, true, "tb_recents_blue")                                     \
    X(m_imgTbChatBlue, true, "tb_chat_blue")                                           \
    X(m_imgGarbageWhite, false, "garbage_white")                                       \
    X(m_imgCallHistoryOutgoingCallWhite, false, "call_history_outgoing_call_white@2x") \
    X(m_imgCallHistoryMissedCallWhite, false, "call_history_missed_call_white@2x")     \
    X(m_imgCallHistoryIncomingCallWhite, false, "call_history_incoming_call_white@2x") \
    X(m_imgCall2, false, "call")                                                       \
    X(m_imgCallHistoryOutgoingCall2, false, "call_history_outgoing_call")              \
    X(m_imgCallHistoryMissedCall2, false, "call_history_missed_call")                  \
    X(m_imgCallHistoryIncomingCall2, false, "call_history_incoming_call")              \
    X(m_imgAbandonedQueueCall2, false, "AbandonedQueueCall")                           \
    X(m_imgMuteOn2, false, "mute_on")                                                  \
    X(m_imgMuteOff3, false, "mute_off")                                                \
    X(m_imgCall3, false, "call")                                                       \
    X(m_imgCallEnd, false, "call_end")                                                 \
    X(m_imgAudioConferenceGreen, false, "AudioConference_green")

// X(member, isHolder, name): the toolbar's images, the same in both schemes.
#define QP_TOOLBAR_IMAGES(X)                                   \
    X(m_imgTbKeypadBar2, true, "tb_keypad")                    \
    X(m_imgMwiwhiteBar, true, "mwiwhite")                      \
    X(m_imgAbandonedQueueCallBar, false, "AbandonedQueueCall") \
    X(m_imgTbRecentsBar, false, "tb_recents")                  \
    X(m_imgTbChatBar2, false, "tb_chat")                       \
    X(m_imgTbPresenceBar, true, "tb_presence")                 \
    X(m_imgTbContactsBar, true, "tb_contacts")                 \
    X(m_imgTbRecentsBar2, true, "tb_recents")                  \
    X(m_imgTbVoicemailBar, true, "tb_voicemail")               \
    X(m_imgTbKeypadBar3, true, "tb_keypad")                    \
    X(m_imgTbChatBar3, true, "tb_chat")                        \
    X(m_imgTbActivecallsBar, true, "tb_activecalls")           \
    X(m_imgTbQueuecallsBar, true, "tb_queuecalls")             \
    X(m_imgTbRecordingsBar, true, "tb_recordings")             \
    X(m_imgQuicklinkBar, true, "quicklink")                    \
    X(m_imgTbSwitchboardBar, true, "tb_switchboard")           \
    X(m_imgTbConferenceBar, true, "tb_conference")             \
    X(m_imgTbSettingsBar, true, "tb_settings")                 \
    X(m_imgTbFwrulesBar, true, "tb_fwrules")

struct COLORSCHEME {
#define QP_X(member, dark, light) QString member;
    QP_SCHEME_COLOURS(QP_X)
#undef QP_X
    double m_fPlaceholderAlpha = 0.8;
    double m_fAnonymousPictureAlpha = 0.0;
    double m_fUserPictureAlpha = 0.0;
    double m_fRowHeight = 20.0;
#define QP_X(member, holder, dark, light) QString member;
    QP_SCHEME_IMAGES(QP_X)
#undef QP_X

    static COLORSCHEME dark();
    static COLORSCHEME light();
};

// The light scheme's form of a dark image name: "a@2x" -> "a_white@2x", "a" -> "a_white".
QString schemeWhiteName(const QString& name);
