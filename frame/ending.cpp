// The program's ending with a message. The program has no shutdown sequence
// of its own: every end is a call of exit, and SDL_Quit runs from atexit.
#include "frame/ending.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

const char *message_tool_name;

void exit_with_message(const char *format, ...)
{
    if (!format || !*format) exit(0);
    if (message_tool_name) fprintf(stderr, "%s: ", message_tool_name);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    if (message_tool_name) fputc('\n', stderr);
    fflush(stderr);
    exit(1);
}
