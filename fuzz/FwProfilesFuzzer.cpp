// The user's own extension record as the session applies it (QKSession::applyMyExtensionInfo): the
// forwarding profiles built from it and merged into the profile manager's list (FwProfileManager), the
// current profile and its override, the links and the other fields. The record is applied as sent, then as
// an update of the same profiles, then as a full list again. The first two bytes say how many times its
// profiles are repeated (every other copy under a new id, up to an 8 MiB record), the rest is the record's
// protobuf encoding.
//
// The manager keeps a bounded list of profiles with texts of a record's length, its current profile is one of
// them, and one application logs a bounded count of lines.
#include <QString>
#include <algorithm>
#include <memory>

#include "app/core/CoreLog.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/model/FwProfile.h"
#include "app/model/FwProfileManager.h"
#include "app/model/RecordText.h"
#include "app/schema/GenericMessage.pb.h"
#include "app/schema/SchemaLog.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/QtSupport.h"
#include "fuzz/Script.h"

using namespace Kelvo::Notifications;

namespace {

constexpr size_t kLargestRecord = size_t(8) << 20;
constexpr size_t kMostProfiles = 100;
constexpr int kMostLines = 400;

class Hub : public QKHub {
public:
    FwProfileManager* fwProfileManager() override { return &manager; }
    FwProfileManager manager;
};

Hub* g_hub = nullptr;
int g_lines = 0;

void repeat(ForwardingProfiles* list, unsigned times) {
    const int n = list->items_size();
    const size_t bytes = list->ByteSizeLong() + size_t(n) * 4;
    for (unsigned t = 1; t < times && n > 0 && bytes * (t + 1) <= kLargestRecord; ++t) {
        for (int i = 0; i < n; ++i) {
            ForwardingProfile* copy = list->add_items();
            *copy = list->items(i);
            copy->set_id(copy->id() + int(t % 2 ? t : 0));
        }
    }
}

void apply(QKSession& session, const MyExtensionInfo& info) {
    g_lines = 0;
    session.applyMyExtensionInfo(info);
    if (g_lines > kMostLines) {
        fuzz::fail("%d log lines for one record", g_lines);
    }
    const FwProfileManager& m = g_hub->manager;
    if (m.getProfiles().size() > kMostProfiles) {
        fuzz::fail("%zu profiles kept", m.getProfiles().size());
    }
    for (const FwProfilePtr& p : m.getProfiles()) {
        if (p->m_strName.size() > recordtext::kField || p->m_strMessage.size() > recordtext::kField) {
            fuzz::fail("a profile's name of %lld characters", static_cast<long long>(p->m_strName.size()));
        }
    }
    if (m.m_currentProfile && std::find(m.getProfiles().begin(), m.getProfiles().end(), m.m_currentProfile) ==
                                  m.getProfiles().end()) {
        fuzz::fail("the current profile is not in the list");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::startQt(argc, argv);
    corelog::setSink([](const QString&) { ++g_lines; });
    schema::setLogSink([](schema::LogLevel, std::string_view) {});
    g_hub = new Hub;
    QKHub::setInstance(g_hub);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Script in(data, size);
    const unsigned times = 1u + unsigned(in.u8()) * unsigned(in.u8());
    const std::string_view bytes = in.rest();
    MyExtensionInfo info;
    if (!info.ParsePartialFromArray(bytes.data(), int(bytes.size()))) {
        return 0;
    }
    if (info.has_myprofiles()) {
        repeat(info.mutable_myprofiles(), times);
    }
    g_hub->manager.onSessionClosed();
    {
        QKSession session;
        apply(session, info);
        if (info.has_myprofiles()) {
            info.mutable_myprofiles()->set_action(Updated);
            apply(session, info);
            info.mutable_myprofiles()->set_action(FullUpdate);
            apply(session, info);
        }
    }
    return 0;
}
