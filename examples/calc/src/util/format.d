module util.format;

import std.format : format;

string describe(string expr, long value)
{
    return format("%s = %s", expr, value);
}
