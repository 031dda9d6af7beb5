// Texts of enumeration values for log lines. The lite runtime's X_Name() gives an empty string for a number
// outside the enumeration; these give "Unknown" instead.
#pragma once

#include <string>
#include <string_view>

namespace schema {

inline constexpr std::string_view kUnknownText = "Unknown";

// "NoUpdates", "FullUpdate", "Inserted", "Updated", "Deleted"; "Unknown" for any other number.
std::string_view actionTypeText(int value);

// "Connected", "Muted", "Held by conference", "Held by participant", "Joining", "Failed to reach",
// "Disconnected" for the wire values 0 to 6; "Unknown" for any other number.
std::string_view conferenceParticipantStatusText(int value);

// For any generated X_Name(): "Unknown" in place of the empty name of a number outside the enumeration.
inline std::string_view nameOrUnknown(const std::string& generatedName) {
    return generatedName.empty() ? kUnknownText : std::string_view(generatedName);
}

}  // namespace schema
