module calc.lexer;

import std.ascii : isDigit, isWhite;

struct Token
{
    char op;      // 0 for a number
    long number;
}

Token[] tokenize(string expr)
{
    Token[] tokens;
    size_t i;
    while (i < expr.length)
    {
        if (isWhite(expr[i])) { ++i; continue; }
        if (isDigit(expr[i]))
        {
            long n;
            while (i < expr.length && isDigit(expr[i]))
                n = n * 10 + (expr[i++] - '0');
            tokens ~= Token(0, n);
            continue;
        }
        tokens ~= Token(expr[i++], 0);
    }
    return tokens;
}
