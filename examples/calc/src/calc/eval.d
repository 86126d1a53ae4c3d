module calc.eval;

import calc.lexer : Token, tokenize;

/// Evaluates integer expressions of + - * / with the usual precedence.
long evaluate(string expr)
{
    auto tokens = tokenize(expr);
    size_t pos;
    return sum(tokens, pos);
}

private long sum(const Token[] t, ref size_t pos)
{
    long value = product(t, pos);
    while (pos < t.length && (t[pos].op == '+' || t[pos].op == '-'))
    {
        immutable op = t[pos++].op;
        immutable rhs = product(t, pos);
        value = op == '+' ? value + rhs : value - rhs;
    }
    return value;
}

private long product(const Token[] t, ref size_t pos)
{
    long value = t[pos++].number;
    while (pos < t.length && (t[pos].op == '*' || t[pos].op == '/'))
    {
        immutable op = t[pos++].op;
        immutable rhs = t[pos++].number;
        value = op == '*' ? value * rhs : value / rhs;
    }
    return value;
}
