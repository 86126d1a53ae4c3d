module app;

import std.stdio : writeln;
import calc.eval : evaluate;
import util.format : describe;

void main()
{
    foreach (expr; ["1 + 2", "7 * 6", "10 - 4 / 2"])
        writeln(describe(expr, evaluate(expr)));
    debug writeln("built as the debug version");
}
