#pragma once

#ifndef DISALLOW_COPY_AND_ASSIGN
// The argument names a class, which no parentheses may enclose.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define DISALLOW_COPY_AND_ASSIGN(TypeName) \
    TypeName(const TypeName&) = delete;    \
    TypeName& operator=(const TypeName&) = delete
// NOLINTEND(bugprone-macro-parentheses)
#endif

#ifndef DISALLOW_IMPLICIT_CONSTRUCTORS
#define DISALLOW_IMPLICIT_CONSTRUCTORS(TypeName) \
    TypeName() = delete;                         \
    DISALLOW_COPY_AND_ASSIGN(TypeName)
#endif

#ifndef ALLOW_UNUSED_LOCAL
#define ALLOW_UNUSED_LOCAL(x) (void)(x)
#endif

#ifndef OVERRIDE
#define OVERRIDE override
#endif
