// One SIP line as the application sees it.
#pragma once

#include "base/MTObjects.h"
#include "engine/ILineBase.h"
#include "engine/LineCfg.h"

class ILine : public VCE::ILineBase, public virtual MTObjects::MTReferencedTypeBase {
public:
    ILine();  // counted by the call factory
    ~ILine() override;

    virtual void setConfiguration(const LineCfg& cfg) = 0;
    virtual LineCfg getConfiguration() const = 0;
    virtual MTObjects::THolder<ILineListener> getListener() = 0;
    virtual void setListener(MTObjects::THolder<ILineListener> listener) = 0;
};
