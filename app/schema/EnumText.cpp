#include "app/schema/EnumText.h"

#include "app/schema/GenericMessage.pb.h"

namespace schema {

std::string_view actionTypeText(int value) {
    // The value names are the log texts; the check keeps an out-of-range number from being cast to the enum.
    if (!Kelvo::Notifications::ActionType_IsValid(value)) {
        return kUnknownText;
    }
    return nameOrUnknown(
        Kelvo::Notifications::ActionType_Name(static_cast<Kelvo::Notifications::ActionType>(value)));
}

std::string_view conferenceParticipantStatusText(int value) {
    switch (value) {
        case Kelvo::Notifications::ParticipantConnected:
            return "Connected";
        case Kelvo::Notifications::ParticipantMuted:
            return "Muted";
        case Kelvo::Notifications::ParticipantHeldByConference:
            return "Held by conference";
        case Kelvo::Notifications::ParticipantHeldByParticipant:
            return "Held by participant";
        case Kelvo::Notifications::ParticipantJoining:
            return "Joining";
        case Kelvo::Notifications::ParticipantFailedToReach:
            return "Failed to reach";
        case Kelvo::Notifications::ParticipantDisconnected:
            return "Disconnected";
        default:
            return kUnknownText;
    }
}

}  // namespace schema
