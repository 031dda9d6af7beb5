// Where the session hands what the PBX pushes and what its requests answer. The subjects' handlers (own
// extension, bridges, chat, queues, conferences, contacts …) plug in here; tests record. Without handlers the
// session only keeps its own state.
//
// Main thread only; the session does not own its handlers.
#pragma once

#include <QString>

#include "app/schema/SchemaFwd.h"

class QKSession;

class QKSessionHandlers {
public:
    virtual ~QKSessionHandlers() = default;

    // A message of the notification stream whose payload is present; own-extension records only when the
    // filter let them through (`firstMyInfo`: the first full one of this stream).
    virtual void onPushed(QKSession& session, const Kelvo::Notifications::GenericMessage& msg,
                          bool firstMyInfo) {
        (void)session;
        (void)msg;
        (void)firstMyInfo;
    }

    // The answer of a request the session started by name ("GetServerTime", "GetExtensions" …).
    virtual void onAnswer(QKSession& session, const QString& request,
                          const Kelvo::Notifications::GenericMessage& answer, int messageId) {
        (void)session;
        (void)request;
        (void)answer;
        (void)messageId;
    }

    // Once per session, after the local bridge's full list or the first system extensions: the moment for
    // the first chat fetch.
    virtual void onLocalBridgePosted(QKSession& session) { (void)session; }
    // The PBX allowed or forbade chat (system parameters).
    virtual void onChatRightsChanged(QKSession& session) { (void)session; }
};
