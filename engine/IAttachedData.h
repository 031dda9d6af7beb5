// Data a call can carry for the application; passed by holder only.
#pragma once

#include "base/MTObjects.h"

class IAttachedData : public virtual MTObjects::MTReferencedTypeBase {};
