// The holder of a queue-calls answer (see NSCallHistory.h).
#pragma once

#include "app/model/NSCallHistory.h"

using NSQueueCallHistory = CallHistoryAnswer<Kelvo::Notifications::ResponseQueueCalls>;
