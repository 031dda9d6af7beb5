// The engine's log writer and its two ways of writing a line. Every line reaches the application's logger
// as one bounded line (base/LogLine.h: control characters escaped, a long text cut with its size told), a
// line repeated right after itself folded into "last line repeated N times" (compared without its time).
#pragma once

// The stack's log output: hands one finished line to the application's logger, or drops it when
// none is set. len is ignored; the text is read up to its terminating zero.
void showLog(int level, const char* data, int len);

// Makes showLog the stack log's output, each line decorated with the time and its sender tag.
void InstallEngineLogWriter();

// The engine's own messages: formatted into a 2048-byte buffer (at most 2046 characters kept, the
// whole size told) and passed at level 0.
void EngineLogf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A line with a sender tag through the stack's logger (dropped above its level), cut as
// EngineLogf's. Never pass passwords, keys or DTMF digits.
void VceLog(int level, const char* sender, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Longest text the engine writes into one line.
constexpr int kEngineLogMaxChars = 2046;
