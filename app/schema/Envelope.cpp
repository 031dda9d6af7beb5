/*
 * Ties an envelope's MessageId to the payload field of the same number through one static table,
 * whose rows hold a field's id, names, direction and three accessor functions. Lookups by id go
 * through an array built from that table on first use; lookups by type name scan the rows. Reading
 * and filling a payload both find the row first and then call its accessors, so generated payload
 * names are needed in the table alone. The table and the index are read-only once built, and the
 * caller owns the envelopes passed in.
 */
#include "app/schema/Envelope.h"

#include <array>
#include <cstdint>

#include "app/schema/GenericMessage.pb.h"

namespace schema {
namespace {

using google::protobuf::MessageLite;
using Kelvo::Notifications::GenericMessage;

// The trailing dot belongs to the prefix: stripping it from "Kelvo.Notifications.Login" leaves
// "Login", the form the table's type column holds. It has to match the package of the proto file.
constexpr std::string_view kPackagePrefix = "Kelvo.Notifications.";

// One entry per envelope field; the field number comes from the generated constant.
#define QP_PAYLOAD(Field, accessor, Type, dir)                                          \
    PayloadField {                                                                      \
        GenericMessage::k##Field##FieldNumber, #Field, #Type, PayloadDirection::dir,    \
            [](const GenericMessage& m) { return m.has_##accessor(); },                 \
            [](const GenericMessage& m) -> const MessageLite& { return m.accessor(); }, \
            [](GenericMessage& m) -> MessageLite* { return m.mutable_##accessor(); }    \
    }

// clang-format off
const PayloadField kPayloadFields[] = {
    QP_PAYLOAD(LoginRequest, loginrequest, Login, ToPbx),
    QP_PAYLOAD(LogoutRequest, logoutrequest, Logout, ToPbx),
    QP_PAYLOAD(GetMyInfo, getmyinfo, RequestMyInfo, ToPbx),
    QP_PAYLOAD(ChangeStatus, changestatus, RequestChangeStatus, ToPbx),
    QP_PAYLOAD(LookupContact, lookupcontact, RequestLookupContact, ToPbx),
    QP_PAYLOAD(GetFile, getfile, RequestGetFile, ToPbx),
    QP_PAYLOAD(GetCallHistory, getcallhistory, RequestCallHistory, ToPbx),
    QP_PAYLOAD(GetCallHistoryCount, getcallhistorycount, RequestCallHistoryCount, ToPbx),
    QP_PAYLOAD(UpdateFwdProfiles, updatefwdprofiles, RequestUpdateFwdProfile, ToPbx),
    QP_PAYLOAD(GetExtensions, getextensions, RequestGetExtensions, ToPbx),
    QP_PAYLOAD(SendChatMessage, sendchatmessage, RequestSendChatMessage, ToPbx),
    QP_PAYLOAD(GetMyMessages, getmymessages, RequestGetMyMessages, ToPbx),
    QP_PAYLOAD(MessagesReceived, messagesreceived, RequestSetChatReceived, ToPbx),
    QP_PAYLOAD(PutFile, putfile, RequestPutFile, ToPbx),
    QP_PAYLOAD(SetVMRead, setvmread, RequestSetVoiceMailHeard, ToPbx),
    QP_PAYLOAD(DropCall, dropcall, RequestDropCall, ToPbx),
    QP_PAYLOAD(DivertCall, divertcall, RequestDivertCall, ToPbx),
    QP_PAYLOAD(PickupCall, pickupcall, RequestPickupCall, ToPbx),
    QP_PAYLOAD(TransferCall, transfercall, RequestTransferCall, ToPbx),
    QP_PAYLOAD(MakeCall, makecall, RequestMakeCall, ToPbx),
    QP_PAYLOAD(UpdateContact, updatecontact, RequestUpdateContact, ToPbx),
    QP_PAYLOAD(ChangeConference, changeconference, RequestChangeConference, ToPbx),
    QP_PAYLOAD(GetSystemParameters, getsystemparameters, RequestGetSystemParameters, ToPbx),
    QP_PAYLOAD(BargeInCall, bargeincall, RequestBargeInCall, ToPbx),
    QP_PAYLOAD(GetAccessRights, getaccessrights, RequestConnectionAccessRights, ToPbx),
    QP_PAYLOAD(ResetMyMissedCalls, resetmymissedcalls, RequestResetMyMissedCalls, ToPbx),
    QP_PAYLOAD(DeleteVM, deletevm, RequestDeleteVoiceMail, ToPbx),
    QP_PAYLOAD(PlayVM, playvm, RequestPlayVoiceMail, ToPbx),
    QP_PAYLOAD(GetFolderRequest, getfolderrequest, RequestGetFolder, ToPbx),
    QP_PAYLOAD(DeleteFile, deletefile, RequestDeleteFile, ToPbx),
    QP_PAYLOAD(PlayRec, playrec, RequestPlayRecording, ToPbx),
    QP_PAYLOAD(ServerTimeRequest, servertimerequest, RequestServerTime, ToPbx),
    QP_PAYLOAD(SetQueueStatus, setqueuestatus, RequestSetQueueStatus, ToPbx),
    QP_PAYLOAD(ScheduleConferenceRequest, scheduleconferencerequest, RequestUpsertScheduledConference, Both),
    QP_PAYLOAD(GetSchedule, getschedule, RequestGetConferenceSchedule, ToPbx),
    QP_PAYLOAD(CreateConferenceScheduleTemplate, createconferencescheduletemplate, RequestCreateConferenceScheduleTemplate, ToPbx),
    QP_PAYLOAD(JoinCallParticipantsToConference, joincallparticipantstoconference, RequestJoinCallParticipantsToConference, ToPbx),
    QP_PAYLOAD(RecordCall, recordcall, RequestRecordCall, ToPbx),
    QP_PAYLOAD(GetMyChatParties, getmychatparties, RequestMyChatParties, ToPbx),
    QP_PAYLOAD(DeleteChat, deletechat, RequestDeleteChat, ToPbx),
    QP_PAYLOAD(GetMyRights, getmyrights, RequestGetMyRights, ToPbx),
    QP_PAYLOAD(GetGreetings, getgreetings, RequestGetGreetings, ToPbx),
    QP_PAYLOAD(SetGreetings, setgreetings, RequestSetGreetings, ToPbx),
    QP_PAYLOAD(PlayVMGreetingOnPhone, playvmgreetingonphone, RequestPlayVMGreetingOnPhone, ToPbx),
    QP_PAYLOAD(RecordVMGreetingFromPhone, recordvmgreetingfromphone, RequestRecordVMGreetingFromPhone, ToPbx),
    QP_PAYLOAD(GetQueueCalls, getqueuecalls, RequestQueueCalls, ToPbx),
    QP_PAYLOAD(GetQueueCallsCount, getqueuecallscount, RequestQueueCallsCount, ToPbx),
    QP_PAYLOAD(SetQueueCallData, setqueuecalldata, RequestSetQueueCallData, ToPbx),
    QP_PAYLOAD(DeleteCallHistory, deletecallhistory, RequestDeleteCallHistory, ToPbx),
    QP_PAYLOAD(SetQueueCallDataBulk, setqueuecalldatabulk, RequestSetQueueCallDataBulk, ToPbx),
    QP_PAYLOAD(UpdateWebRtcInboundRules, updatewebrtcinboundrules, RequestUpdateWebRtcInboundRules, ToPbx),
    QP_PAYLOAD(SendWelcomeEmail, sendwelcomeemail, RequestWelcomeEmail, ToPbx),
    QP_PAYLOAD(ConvertToAutoAnswer, converttoautoanswer, RequestAutoAnswerConnection, ToPbx),
    QP_PAYLOAD(UpsertWebMeeting, upsertwebmeeting, WebMeetingState, Both),
    QP_PAYLOAD(GetWebMeetings, getwebmeetings, RequestGetWebMeetings, ToPbx),
    QP_PAYLOAD(PutWebMeetingReports, putwebmeetingreports, RequestPutWebMeetingReports, ToPbx),
    QP_PAYLOAD(CreatePrivateRoom, createprivateroom, RequestWebMeetingPrivateRoom, ToPbx),
    QP_PAYLOAD(SendError, senderror, RequestWebMeetingError, ToPbx),
    QP_PAYLOAD(ReinviteOrganizer, reinviteorganizer, RequestWmReinviteOrganizer, ToPbx),
    QP_PAYLOAD(SetSharedBlfs, setsharedblfs, RequestSetSharedBlfs, ToPbx),
    QP_PAYLOAD(GetMyLastMessages, getmylastmessages, RequestGetMyLastMessages, ToPbx),
    QP_PAYLOAD(RegisterWebRTC, registerwebrtc, RequestRegisterWebRTCEndpoint, ToPbx),
    QP_PAYLOAD(ChangeSDPState, changesdpstate, RequestWebRTCChangeSDPState, ToPbx),
    QP_PAYLOAD(GetUnreadMessagesCount, getunreadmessagescount, RequestUnreadMessagesCount, ToPbx),
    QP_PAYLOAD(JoinCalls, joincalls, RequestJoinCalls, ToPbx),
    QP_PAYLOAD(RecordingControl, recordingcontrol, RequestControlCallRecording, ToPbx),
    QP_PAYLOAD(ChangeWCPassword, changewcpassword, RequestChangeWebClientPassword, ToPbx),
    QP_PAYLOAD(UpdateFavorites, updatefavorites, RequestUpdateFavorites, ToPbx),
    QP_PAYLOAD(GetContactsByRef, getcontactsbyref, RequestContactsByRef, ToPbx),
    QP_PAYLOAD(CleanExtension, cleanextension, RequestCleanExtension, ToPbx),
    QP_PAYLOAD(AssignExtension, assignextension, RequestAssignExtension, ToPbx),
    QP_PAYLOAD(SetWakeupCall, setwakeupcall, RequestSetWakeupCall, ToPbx),
    QP_PAYLOAD(DeleteWakeupCall, deletewakeupcall, RequestDeleteWakeupCall, ToPbx),
    QP_PAYLOAD(GetWakeupCalls, getwakeupcalls, RequestGetWakeupCalls, ToPbx),
    QP_PAYLOAD(GetOneTimeLogin, getonetimelogin, RequestOneTimeLogin, ToPbx),
    QP_PAYLOAD(LoginResponse, loginresponse, LoginInfo, FromPbx),
    QP_PAYLOAD(MyInfo, myinfo, MyExtensionInfo, FromPbx),
    QP_PAYLOAD(LookupResult, lookupresult, ResponseLookup, FromPbx),
    QP_PAYLOAD(FileResult, fileresult, ResponseFile, FromPbx),
    QP_PAYLOAD(CallHistory, callhistory, ResponseCallHistory, FromPbx),
    QP_PAYLOAD(CallHistoryCount, callhistorycount, ResponseCallHistoryCount, FromPbx),
    QP_PAYLOAD(Extensions, extensions, ResponseGetExtensions, FromPbx),
    QP_PAYLOAD(Acknowledge, acknowledge, ResponseAcknowledge, FromPbx),
    QP_PAYLOAD(GroupsInfo, groupsinfo, Groups, FromPbx),
    QP_PAYLOAD(MyChatMessages, mychatmessages, ResponseMyMessages, FromPbx),
    QP_PAYLOAD(SystemParameters, systemparameters, ResponseSystemParameters, FromPbx),
    QP_PAYLOAD(QueuesInfo, queuesinfo, Queues, FromPbx),
    QP_PAYLOAD(ParkingsInfo, parkingsinfo, Parkings, FromPbx),
    QP_PAYLOAD(IVRsInfo, ivrsinfo, IVRs, FromPbx),
    QP_PAYLOAD(ConnectionCapabilityMask, connectioncapabilitymask, ResponseConnectionAccessRights, FromPbx),
    QP_PAYLOAD(ExtensionsChangedEvent, extensionschangedevent, ResponseExtensionsChanged, FromPbx),
    QP_PAYLOAD(GetFolderResponse, getfolderresponse, ResponseGetFolder, FromPbx),
    QP_PAYLOAD(PhonebookChangedEvent, phonebookchangedevent, ResponsePhonebookChanged, FromPbx),
    QP_PAYLOAD(ServerTimeResponse, servertimeresponse, ResponseServerTime, FromPbx),
    QP_PAYLOAD(ActiveConferences, activeconferences, Conferences, FromPbx),
    QP_PAYLOAD(MyChatParties, mychatparties, ResponseMyChatParties, FromPbx),
    QP_PAYLOAD(MyRights, myrights, ResponseGetMyRights, FromPbx),
    QP_PAYLOAD(Greetings, greetings, ResponseGreetings, FromPbx),
    QP_PAYLOAD(QueueCalls, queuecalls, ResponseQueueCalls, FromPbx),
    QP_PAYLOAD(ActiveWebMeetings, activewebmeetings, WebMeetings, FromPbx),
    QP_PAYLOAD(PrivateRoom, privateroom, ResponseWebMeetingPrivateRoom, FromPbx),
    QP_PAYLOAD(WebRTCEndpoint, webrtcendpoint, MyWebRTCEndpoint, FromPbx),
    QP_PAYLOAD(ChangeSDPStateResponse, changesdpstateresponse, ResponseWebRTCChangeSDPState, FromPbx),
    QP_PAYLOAD(UnreadMessagesCount, unreadmessagescount, ResponseUnreadMessagesCount, FromPbx),
    QP_PAYLOAD(WakeupCalls, wakeupcalls, ResponseWakeupCalls, FromPbx),
    QP_PAYLOAD(OneTimeLogin, onetimelogin, ResponseOneTimeLogin, FromPbx),
};
// clang-format on

#undef QP_PAYLOAD

// Lowest and highest payload field number. Together they size the index at 231 - 100 + 1 = 132
// slots and bound the lookup. A new row numbered outside them needs the matching constant moved as
// well, because the loop that fills the index relies on it.
constexpr int kFirstId = 100;
constexpr int kLastId = 231;

// Index into kPayloadFields by id - kFirstId; -1 where no field has that number.
const std::array<std::int16_t, kLastId - kFirstId + 1>& indexById() {
    // A function-local static is initialised once, on the first call, even when several threads
    // arrive together. After that it is only read, so no lock is needed.
    static const auto index = [] {
        std::array<std::int16_t, kLastId - kFirstId + 1> a{};
        // The braces above fill the array with 0, which is the valid index of the first row, so
        // gaps need a value of their own.
        a.fill(-1);
        for (std::size_t i = 0; i < std::size(kPayloadFields); ++i) {
            // The slot is id - 100. Ids 155 and 156 have no row, so with the table in ascending
            // order id 157 lands in slot 57 and stores index 55. Two rows with one id would leave
            // only the later one reachable here.
            a[kPayloadFields[i].id - kFirstId] = static_cast<std::int16_t>(i);
        }
        return a;
    }();
    return index;
}

}  // namespace

// The span views the static table itself, so it and pointers to its rows stay valid until the
// program ends. The ascending order comes only from the order in which the rows are written;
// nothing sorts them.
std::span<const PayloadField> payloadFields() {
    return kPayloadFields;
}

// Constant-time lookup in two steps, the range test and then the index. The rows are static, so
// the result may be kept and must not be freed.
const PayloadField* payloadFieldForId(int id) {
    // Must come before the subscript: the id may be a MessageId read off the wire, negative or
    // huge, and operator[] of std::array is not required to check it.
    if (id < kFirstId || id > kLastId) {
        return nullptr;
    }
    const int i = indexById()[id - kFirstId];
    // There are gaps inside the range too: 155 gives slot 55, which holds -1, and so null.
    return i < 0 ? nullptr : &kPayloadFields[i];
}

// Scans the rows for an exact, case-sensitive match on the payload type, not on the envelope
// field's name: "Login" finds the first row, "LoginRequest" finds nothing. The first match wins,
// and it is the only one as long as no two fields share a type, which DescriptorTest.cpp checks.
const PayloadField* payloadFieldForType(std::string_view typeName) {
    // Only the local view is shortened; the caller's string is untouched. A name from another
    // package keeps its prefix and so matches no row.
    if (typeName.starts_with(kPackagePrefix)) {
        typeName.remove_prefix(kPackagePrefix.size());
    }
    for (const PayloadField& f : kPayloadFields) {
        if (f.type == typeName) {
            return &f;
        }
    }
    return nullptr;
}

// Goes from MessageId to row to payload and gives up with null at the first step that fails. The
// pointer refers into the envelope, so it must not be used once the envelope is destroyed or
// cleared.
const MessageLite* payloadOf(const GenericMessage& envelope) {
    if (!envelope.has_messageid()) {
        return nullptr;
    }
    const PayloadField* f = payloadFieldForId(envelope.messageid());
    // The presence test has to come before get(): for an absent sub-message the generated getter
    // returns a default instance, which would look like a payload that was sent empty.
    if (!f || !f->has(envelope)) {
        return nullptr;
    }
    return &f->get(envelope);
}

// Clears nothing: payloads under other ids stay set and are still encoded, and a payload already
// present under this id comes back with its contents. Start from a fresh or cleared envelope for a
// new message. The envelope owns the returned object.
MessageLite* setPayload(GenericMessage& envelope, int id) {
    const PayloadField* f = payloadFieldForId(id);
    if (!f) {
        return nullptr;
    }
    // Written only after the lookup has succeeded, which is what leaves the envelope untouched for
    // an unknown id.
    envelope.set_messageid(id);
    return f->mutablePayload(envelope);
}

// Looks at the fields alone and not at MessageId, so it also shows payloads that payloadOf
// ignores. The ids come out ascending because the table is walked in order.
std::vector<int> presentPayloadIds(const GenericMessage& envelope) {
    std::vector<int> ids;
    for (const PayloadField& f : kPayloadFields) {
        if (f.has(envelope)) {
            ids.push_back(f.id);
        }
    }
    return ids;
}

std::string describeMessage(const MessageLite& msg) {
    std::string text = msg.GetTypeName();
    // The lite runtime has no reflection, so a cast finds out whether this is an envelope. Other
    // messages are described by their type name alone.
    const auto* envelope = dynamic_cast<const GenericMessage*>(&msg);
    if (!envelope) {
        return text;
    }
    // MessageId is itself a required field, so its absence alone makes the envelope incomplete.
    if (envelope->has_messageid()) {
        text.append(" ").append(std::to_string(envelope->messageid()));
    } else {
        text.append(" without MessageId");
    }
    std::string incomplete;
    // Checks each payload present, not just the one MessageId names, because IsInitialized() on
    // the envelope descends into all of them.
    for (const PayloadField& f : kPayloadFields) {
        if (f.has(*envelope) && !f.get(*envelope).IsInitialized()) {
            // Puts a separator before each entry but the first, as in "100 Login, 207
            // ResponseAcknowledge".
            incomplete += incomplete.empty() ? "" : ", ";
            incomplete.append(std::to_string(f.id)).append(" ").append(f.type);
        }
    }
    if (!incomplete.empty()) {
        text += " (incomplete payload " + incomplete + ")";
    }
    return text;
}

}  // namespace schema
