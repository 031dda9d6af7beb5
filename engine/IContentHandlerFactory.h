// Source of per-call media handlers for other line kinds; passed by holder only.
#pragma once

#include "base/MTObjects.h"

class IContentHandlerFactory : public virtual MTObjects::MTReferencedTypeBase {};
