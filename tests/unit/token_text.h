// Operator and keyword texts by token kind, for readable token descriptions
// in the tokenizer and parser tests.
#pragma once

inline const char *const kOpText[] = {
    ":=", "~", "<", ">", "==", "<=", ">=", "!=", "|", "^", "&", "<<", ">>", "+", "-", "*",
    "@", "//", "/", "%", "**", "|=", "^=", "&=", "<<=", ">>=", "+=", "-=", "*=", "@=", "//=",
    "/=", "%=", "**=", "(", ")", "[", "]", "{", "}", ",", ":", ".", ";", "=", "->",
};
inline const char *const kKwText[] = {
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await",
    "break", "class", "continue", "def", "del", "elif", "else", "except", "finally",
    "for", "from", "global", "if", "import", "in", "is", "lambda", "nonlocal", "not",
    "or", "pass", "raise", "return", "try", "while", "with", "yield",
};
