#include "engine/IBizCallFactory.h"

#include <cstring>
#include <type_traits>

#include "engine/IEngineListener.h"
#include "engine/IEngineLogger.h"
#include "engine/IGlobals.h"
#include "engine/PjsipSms.h"

MTObjects::CriticalSection IBizCallFactory::cs_;
std::atomic<uint64_t> IBizCallFactory::s_loggerGeneration{1};
MTObjects::CriticalSection audioDeviceCs;

namespace {
// Never destroyed: the engine's static objects log (through currentLogger) from their destructors at exit,
// in an order no file controls. CFDestroy empties it; a factory still set at exit is left to the system.
MTObjects::THolder<IBizCallFactory>& instanceHolder() {
    static auto* instance = new MTObjects::THolder<IBizCallFactory>;
    return *instance;
}
}  // namespace

IBizCallFactory::IBizCallFactory() = default;
IBizCallFactory::~IBizCallFactory() = default;

void IBizCallFactory::setGlobals(MTObjects::THolder<IGlobals> globals) {
    MTObjects::THolder<IGlobals> old;
    MTObjects::SynchLocker<> lock(cs_);
    old = std::move(m_globals);
    m_globals = std::move(globals);
}

MTObjects::THolder<IGlobals> IBizCallFactory::getGlobals() {
    MTObjects::SynchLocker<> lock(cs_);
    return m_globals;
}

void IBizCallFactory::setLogger(MTObjects::THolder<IEngineLogger> logger) {
    MTObjects::THolder<IEngineLogger> old;
    MTObjects::SynchLocker<> lock(cs_);
    old = std::move(m_logger);
    m_logger = std::move(logger);
    s_loggerGeneration.fetch_add(1, std::memory_order_acq_rel);
}

MTObjects::THolder<IEngineLogger> IBizCallFactory::getLogger() {
    MTObjects::SynchLocker<> lock(cs_);
    return m_logger;
}

MTObjects::THolder<IEngineLogger> IBizCallFactory::currentLogger() {
    MTObjects::SynchLocker<> lock(cs_);
    const auto& instance = instanceHolder();
    return instance.isUsable() ? instance->m_logger : MTObjects::THolder<IEngineLogger>();
}

IBizCallFactory::Statistics IBizCallFactory::getStatistics() const {
    int32_t values[kCounterCount];
    for (int i = 0; i < kCounterCount; ++i) {
        values[i] = m_counters[i].load(std::memory_order_relaxed);
    }
    Statistics stats;
    static_assert(std::is_trivially_copyable_v<Statistics>);
    std::memcpy(&stats, values, sizeof stats);
    return stats;
}

MTObjects::THolder<IBizCallFactory> CF() {
    MTObjects::SynchLocker<> lock(IBizCallFactory::cs_);
    auto& instance = instanceHolder();
    if (!instance.isUsable()) {
        instance = new IBizCallFactory();
    }
    return instance;
}

void CFDestroy() {
    // Released outside the lock: the factory's holders may drop the last reference to listeners
    // whose destructors reach CF again.
    MTObjects::THolder<IBizCallFactory> old;
    {
        MTObjects::SynchLocker<> lock(IBizCallFactory::cs_);
        old = std::move(instanceHolder());
        IBizCallFactory::s_loggerGeneration.fetch_add(1, std::memory_order_acq_rel);
    }
}

MTObjects::THolder<ISMS> IBizCallFactory::createSMS() {
    return MTObjects::THolder<ISMS>(new PjsipSms);
}
