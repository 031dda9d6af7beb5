// Several alternative line configurations acting as one line.
#pragma once

#include <cstdint>

#include "base/MTObjects.h"
#include "engine/ILineBase.h"
#include "engine/LineSetCfg.h"

namespace VCE {

class ILineSet : public ILineBase, public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual void setConfiguration(const LineSetCfg& cfg) = 0;
    virtual LineSetCfg getConfiguration() const = 0;
    virtual MTObjects::THolder<ILineSetListener> getListener() = 0;
    virtual void setListener(MTObjects::THolder<ILineSetListener> listener) = 0;
    // Index in the configuration list of the registered line; negative when none.
    virtual int32_t getRegisteredLineIndex() = 0;
};

}  // namespace VCE
