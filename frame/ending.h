// Every way the program ends with a message: the lowest module, used by every
// folder. Statuses: 0 Escape, 1 an error with a message, 2 no free file slot,
// -1 (returned by main) no SDL or window.
#pragma once

// The tools set their name here: their messages then read "NAME: message"
// and end with a newline. The editor leaves it null.
extern const char *message_tool_name;
// Null or empty format: exit 0 silently. Otherwise the formatted message goes
// to standard error as it stands, no newline added, and the status is 1.
[[noreturn]] void exit_with_message(const char *format, ...);
