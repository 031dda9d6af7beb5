// Forward declarations of the engine's interfaces, for headers that only pass holders around.
#pragma once

#include "base/MTObjects.h"

class ILine;
class ILineListener;
class ICall;
class ICallListener;
class ISMS;
class ISoundCapture;
class ISoundPlayer;
class IFilePlayer;
class ICallRecorder;
class IAttachedData;
class IContentHandlerFactory;
class IGlobals;
class IEngineLogger;
class IEngineListener;

namespace VCE {
class ILineSet;
class ILineSetListener;
}  // namespace VCE
