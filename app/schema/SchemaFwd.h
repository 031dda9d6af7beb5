// Forward declarations of the generated message classes. GenericMessage.pb.h is several megabytes: include it
// ("app/schema/GenericMessage.pb.h") only from .cpp files that touch message fields, and use these in
// headers.
#pragma once

namespace google::protobuf {
class MessageLite;
}

namespace Kelvo::Notifications {
class GenericMessage;
class LocalConnection;
class LocalConnections;
class MyExtensionInfo;
class Contact;
class ResponseAcknowledge;
class DateTime;
}  // namespace Kelvo::Notifications
