// Making threads known to the stack before they call into it.
#pragma once

// True when the calling thread is already known to the stack; otherwise registers it as
// "vce_thread" for the rest of its life and answers whether that worked.
bool RegisterCurThreadInPjsip();
