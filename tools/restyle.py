#!/usr/bin/env python3
"""Helpers of tools/restyle.sh and of the format check in tools/dev.sh.

  restyle.py files                 C/C++ files the formatter owns (tracked, outside
                                   folders whose .clang-format disables formatting)
  restyle.py rename-refs OLD=NEW.. rewrites references to renamed source files in
                                   every tracked text file (and *.cc globs in CMake)
  restyle.py members [--dry-run]   renames data members m_foo / _foo to foo_
  restyle.py check                 fails when a data member is named m_foo or _foo
                                   or a .cc file exists (that private and protected
                                   members end in _ is clang-tidy's check, .clang-tidy)

Data members are found by reading class, struct and union bodies with a small
C++ scanner; comments, string literals (raw ones too) and preprocessor lines
are skipped while reading. A rename touches identifiers in code and comments,
never string contents. A name is left alone, and reported, when its new name
is already used in a file that uses the old one, when two old names would end
up as one, or when the old name also names a type, function or enumerator.
"""

import os
import re
import subprocess
import sys

CPP_EXTS = ('.cpp', '.cc', '.cxx', '.c', '.h', '.hh', '.hpp', '.hxx', '.inl', '.ipp')
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# ---------------------------------------------------------------- file sets


def tracked_files():
    """Files under version control; without a usable git (a bare export, a
    checkout owned by another user), every file outside build folders."""
    git = subprocess.run(['git', '-C', ROOT, 'ls-files', '-z'], capture_output=True)
    if git.returncode == 0:
        return [p for p in git.stdout.decode().split('\0') if p and os.path.isfile(os.path.join(ROOT, p))]
    found = []
    for top, dirs, files in os.walk(ROOT):
        rel = os.path.relpath(top, ROOT)
        dirs[:] = sorted(d for d in dirs if not (d.startswith('.git') or d == '__pycache__'
                                                  or (rel == '.' and d.startswith('build'))))
        found.extend(os.path.normpath(os.path.join(rel, f)) for f in sorted(files))
    return found


_disabled_cache = {}


def format_disabled(directory):
    """True when the nearest .clang-format at or above `directory` disables formatting."""
    if directory in _disabled_cache:
        return _disabled_cache[directory]
    cfg = os.path.join(ROOT, directory, '.clang-format')
    if os.path.isfile(cfg):
        with open(cfg, encoding='utf-8') as f:
            result = re.search(r'^\s*DisableFormat\s*:\s*true\b', f.read(), re.M) is not None
    elif directory in ('', '.'):
        result = False
    else:
        result = format_disabled(os.path.dirname(directory))
    _disabled_cache[directory] = result
    return result


def cpp_files():
    return [p for p in tracked_files() if p.endswith(CPP_EXTS) and not format_disabled(os.path.dirname(p))]


def read(path):
    with open(os.path.join(ROOT, path), encoding='utf-8', errors='surrogateescape') as f:
        return f.read()


def write(path, text):
    with open(os.path.join(ROOT, path), 'w', encoding='utf-8', errors='surrogateescape') as f:
        f.write(text)


# ---------------------------------------------------------------- lexer


def lex(text):
    """Splits C++ text into (kind, text) pieces; kind is code, pp, comment or string.

    pp is the code of a preprocessor directive; string covers string and
    character literals, raw strings included."""
    out = []
    i, n = 0, len(text)
    start = 0
    in_pp = False
    line_start = True  # only blanks since the last newline

    def flush(upto):
        if upto > start:
            out.append(('pp' if in_pp else 'code', text[start:upto]))

    while i < n:
        c = text[i]
        if c == '\n':
            if in_pp and not text[max(start, 0):i].endswith('\\'):
                flush(i)
                start = i
                in_pp = False
            line_start = True
            i += 1
            continue
        if c in ' \t\r\f\v':
            i += 1
            continue
        if c == '#' and line_start and not in_pp:
            flush(i)
            start = i
            in_pp = True
            line_start = False
            i += 1
            continue
        line_start = False
        if c == '/' and text.startswith('//', i):
            flush(i)
            j = i
            while True:  # a backslash at the end continues a line comment
                k = text.find('\n', j)
                if k < 0:
                    k = n
                    break
                if text[k - 1] == '\\':
                    j = k + 1
                    continue
                break
            out.append(('comment', text[i:k]))
            i = start = k
            continue
        if c == '/' and text.startswith('/*', i):
            flush(i)
            k = text.find('*/', i + 2)
            k = n if k < 0 else k + 2
            out.append(('comment', text[i:k]))
            i = start = k
            continue
        if c == '"' or c == "'":
            # Encoding prefixes and raw strings: u8R"x(...)x", LR"(...)" ...
            j = i
            while j > start and (text[j - 1].isalnum() or text[j - 1] == '_'):
                j -= 1
            prefix = text[j:i]
            if c == "'" and prefix and prefix[0].isdigit():
                i += 1  # digit separator
                continue
            if c == "'" and prefix not in ('', 'u8', 'u', 'U', 'L'):
                i += 1
                continue
            if c == '"' and prefix not in ('', 'u8', 'u', 'U', 'L', 'R', 'u8R', 'uR', 'UR', 'LR'):
                prefix = ''
                j = i
            flush(j)
            if c == '"' and prefix.endswith('R'):
                k = text.find('(', i)
                delim = text[i + 1:k]
                end = text.find(')' + delim + '"', k)
                end = n if end < 0 else end + len(delim) + 2
            else:
                k = i + 1
                while k < n and text[k] != c and text[k] != '\n':
                    k += 2 if text[k] == '\\' else 1
                end = min(k + 1, n)
            out.append(('string', text[j:end]))
            i = start = end
            continue
        i += 1
    flush(n)
    return out


TOKEN = re.compile(r'[A-Za-z_]\w*|\d[\w.\']*|::|->|\.\.\.|<<=|>>=|<<|==|!=|<=|>=|&&|\|\||'
                   r'[-+*/%&|^]=|\S')


def code_tokens(text):
    """(token, line) pairs of the code outside comments, strings and preprocessor lines."""
    toks = []
    line = 1
    for kind, piece in lex(text):
        if kind == 'code':
            pos = 0
            for m in TOKEN.finditer(piece):
                line += piece.count('\n', pos, m.start())
                pos = m.start()
                toks.append((m.group(0), line))
            line += piece.count('\n', pos)
        else:
            line += piece.count('\n')
            if kind == 'string':
                toks.append(('""', line))
    return toks


# ---------------------------------------------------------------- declarations

CLASS_KEYS = {'class', 'struct', 'union'}
SKIP_FIRST = {'using', 'typedef', 'friend', 'static_assert', 'template', 'namespace'}
NOT_NAMES = {'const', 'volatile', 'mutable', 'static', 'inline', 'constexpr', 'thread_local', 'override',
             'final', 'noexcept', 'extern', 'unsigned', 'signed', 'int', 'long', 'short', 'char', 'bool',
             'float', 'double', 'void', 'auto'}


class Decls:
    def __init__(self):
        self.members = {}   # name -> [(path, line, class)]
        self.others = {}    # name -> [(path, line, what)]
        self.bases = {}     # class -> {base class}

    def member(self, name, where):
        self.members.setdefault(name, []).append(where)

    def other(self, name, where):
        self.others.setdefault(name, []).append(where)


def split_top(tokens, sep):
    """Splits at `sep` outside parentheses, brackets and template arguments
    (template arguments only before an initializer)."""
    parts, cur = [], []
    paren = angle = 0
    in_init = False
    for t in tokens:
        w = t if isinstance(t, str) else t[0]
        if w in ('(', '['):
            paren += 1
        elif w in (')', ']'):
            paren -= 1
        elif not in_init and w == '<':
            angle += 1
        elif not in_init and w == '>' and angle > 0:
            angle -= 1
        elif w == '=' and paren == 0 and angle == 0:
            in_init = True
        if (t if isinstance(t, str) else t[0]) == sep and paren == 0 and angle == 0:
            parts.append(cur)
            cur = []
            in_init = False
            continue
        cur.append(t)
    parts.append(cur)
    return parts


def declarator_name(part):
    """Name declared by a declarator (tokens up to its initializer), or None;
    is_function tells whether it declares a function."""
    paren = angle = 0
    names = []
    for tok, line in part:
        if tok == '=' and paren == 0 and angle == 0:
            break
        if tok in ('{}', '[') and paren == 0:
            break
        if tok == ':' and paren == 0 and angle == 0:
            break  # bit-field width
        if tok == '(':
            if paren == 0 and angle == 0 and names:
                return names[-1], True
            paren += 1
        elif tok == ')':
            paren -= 1
        elif tok == '<':
            angle += 1
        elif tok == '>' and angle > 0:
            angle -= 1
        elif tok == 'operator':
            return None, True
        elif paren == 0 and angle == 0 and re.match(r'[A-Za-z_]\w*$', tok) and tok not in NOT_NAMES:
            names.append((tok, line))
    return (names[-1] if names else None), False


def statement(toks, scope, path, decls, cls):
    """Records the declarations of one statement `toks` ([(tok, line)]) in a scope."""
    while toks and toks[0][0] in ('public', 'private', 'protected') and len(toks) > 1 and toks[1][0] == ':':
        toks = toks[2:]
    if not toks or toks[0][0] in SKIP_FIRST:
        if toks and toks[0][0] in ('using', 'typedef'):
            # using X = ...;  typedef ... X;
            name = toks[1] if toks[0][0] == 'using' and len(toks) > 2 and toks[2][0] == '=' else None
            if toks[0][0] == 'typedef':
                ident = [t for t in toks if re.match(r'[A-Za-z_]\w*$', t[0])]
                name = ident[-1] if ident else None
            if name:
                decls.other(name[0], (path, name[1], 'type'))
        return
    if toks[0][0] == 'enum':
        return
    parts = split_top(toks, ',')
    for index, part in enumerate(parts):
        named, is_function = declarator_name(part)
        if not named:
            if index == 0 and is_function:
                return
            continue
        name, line = named
        if is_function:
            decls.other(name, (path, line, 'function'))
            if index == 0:
                return
            continue
        if scope == 'class':
            decls.member(name, (path, line, cls))


def base_names(tokens):
    """Simple names of the base classes in `: public A, B<C>`."""
    words = [t for t, _ in tokens]
    if ':' not in words:
        return set()
    names = set()
    for part in split_top(words[words.index(':') + 1:], ','):
        angle = 0
        last = None
        for t in part:
            if t == '<':
                angle += 1
            elif t == '>' and angle:
                angle -= 1
            elif angle == 0 and re.match(r'[A-Za-z_]\w*$', t) and t not in ('public', 'private', 'protected',
                                                                              'virtual'):
                last = t
        if last:
            names.add(last)
    return names


def scan(path, text, decls):
    toks = code_tokens(text)
    # Scope stack entries: [kind, statement tokens, paren depth, class name]
    stack = [['ns', [], 0, '']]
    i = 0
    while i < len(toks):
        tok, line = toks[i]
        top = stack[-1]
        stmt = top[1]
        if tok == '{':
            kind = None
            words = [t for t, _ in stmt]
            angle = 0
            for w in words:
                if w == '<':
                    angle += 1
                elif w == '>' and angle:
                    angle -= 1
                elif angle == 0 and w == 'enum':
                    kind = 'enum'
                    break
                elif angle == 0 and w in CLASS_KEYS:
                    kind = 'class'
                    break
                elif angle == 0 and w == 'namespace':
                    kind = 'ns'
                    break
                elif w == '(' or w == '=' or w == 'operator':
                    break
            name = ''
            if kind in ('class', 'enum'):
                # The name comes right after the key (before any base list).
                key_at = next(k for k, (t, _) in enumerate(stmt) if t in CLASS_KEYS or t == 'enum')
                after = [t for t in stmt[key_at + 1:] if t[0] not in ('class', 'struct')]
                if after and re.match(r'[A-Za-z_]\w*$', after[0][0]):
                    name = after[0][0]
                    decls.other(name, (path, after[0][1], 'type'))
                    if kind == 'class':
                        decls.bases.setdefault(name, set()).update(base_names(after[1:]))
            if kind is None:
                eq = words.index('=') if '=' in words else len(words)
                if top[2] > 0:
                    kind = 'init'  # a lambda or a braced list inside an expression
                elif 'operator' in words or '(' in words[:eq]:
                    kind = 'block'  # function body, control statement
                elif '=' in words:
                    kind = 'init'  # = {...} or = [...] {...}
                elif top[0] == 'ns' and words and words[0] == 'extern':
                    kind = 'ns'
                elif words and words[-1] not in ('else', 'do', 'try'):
                    kind = 'init'  # T x{...}
                else:
                    kind = 'block'
            if kind == 'init':
                stmt.append(('{}', line))
            stack.append([kind, [], 0, name])
            i += 1
            continue
        if tok == '}':
            if len(stack) == 1:
                i += 1
                continue  # unbalanced (a brace in a skipped #if branch)
            closed = stack.pop()
            top = stack[-1]
            if closed[0] == 'enum':
                for part in split_top(closed[1], ','):
                    if part and re.match(r'[A-Za-z_]\w*$', part[0][0]):
                        decls.other(part[0][0], (path, part[0][1], 'enumerator'))
            elif closed[1] and closed[0] == 'class':
                statement(closed[1], 'class', path, decls, closed[3])
            if closed[0] in ('class', 'enum'):
                top[1] = [('__typebody__', line)]
            elif closed[0] in ('block', 'ns'):
                top[1] = []
            i += 1
            continue
        if tok == ';' and top[2] == 0:
            if top[0] != 'init':
                statement(stmt, top[0], path, decls, top[3])
                top[1] = []
            else:
                stmt.append((tok, line))
            i += 1
            continue
        if tok in ('(', '['):
            top[2] += 1
        elif tok in (')', ']'):
            top[2] = max(0, top[2] - 1)
        if top[0] == 'class' and tok == ':' and len(stmt) == 1 and stmt[0][0] in ('public', 'private',
                                                                                  'protected'):
            top[1] = []
            i += 1
            continue
        stmt.append((tok, line))
        i += 1
    return decls


def collect(paths):
    decls = Decls()
    for p in paths:
        scan(p, read(p), decls)
    return decls


# ---------------------------------------------------------------- naming rule

BAD_MEMBER = re.compile(r'^(m_[A-Za-z0-9]|_[A-Za-z])')


def new_name(old):
    stem = old[2:] if old.startswith('m_') else old[1:]
    run = re.match(r'[A-Z]+', stem)
    if run:
        r = run.group(0)
        if len(r) == len(stem) or len(r) == 1:
            stem = stem[0].lower() + stem[1:] if len(r) == 1 else stem.lower()
        elif stem[len(r)].islower():
            stem = r[:-1].lower() + stem[len(r) - 1:]   # JSDialogs -> jsDialogs
        else:
            stem = r.lower() + stem[len(r):]            # URL2 -> url2
    return stem + '_'


def identifiers(text):
    """Identifiers in code and comments (strings left out)."""
    found = set()
    for kind, piece in lex(text):
        if kind != 'string':
            found.update(re.findall(r'[A-Za-z_]\w*', piece))
    return found


def plan(paths):
    """The rename map {old: new} and the list of names left alone, with reasons."""
    decls = collect(paths)
    candidates = {n: w for n, w in decls.members.items() if BAD_MEMBER.match(n)}
    rename, refused = {}, []
    for old in sorted(candidates):
        new = new_name(old)
        if old in decls.others:
            p, l, what = decls.others[old][0]
            refused.append((old, new, f'also names a {what} ({p}:{l})'))
        elif new.endswith('__') or not re.match(r'[a-z]', new):
            refused.append((old, new, 'no clean new name'))
        else:
            rename[old] = new
    # Per file: the new name must not be in use already where the old one is,
    # unless it is a member of a class unrelated to the old name's class.
    def ancestors(cls, seen=None):
        seen = set() if seen is None else seen
        for b in decls.bases.get(cls, ()):
            if b not in seen:
                seen.add(b)
                ancestors(b, seen)
        return seen

    def classes(name):
        return {w[2] for w in decls.members.get(name, ())}

    def related(a, b):
        return any(x == y or x in ancestors(y) or y in ancestors(x) for x in a for y in b)

    texts = {p: read(p) for p in paths}
    ids = {p: identifiers(t) for p, t in texts.items()}
    bad, notes = {}, set()
    for p, found in ids.items():
        olds = [o for o in rename if o in found]
        news = {}
        for o in olds:
            n = rename[o]
            if n in found:
                if n not in decls.members or n in decls.others:
                    bad.setdefault(o, f'{n} already used in {p}')
                elif related(classes(o), classes(n)):
                    bad.setdefault(o, f'{n} is a member of the same or a related class ({p})')
                else:
                    notes.add(f'{o} -> {n}: {n} is also a member of an unrelated class in {p}')
            if n in news:
                if related(classes(o), classes(news[n])):
                    bad.setdefault(o, f'{news[n]} becomes {n} too, in {p}')
                    bad.setdefault(news[n], f'{o} becomes {n} too, in {p}')
                else:
                    notes.add(f'{o} and {news[n]} both become {n} (unrelated classes) in {p}')
            news[n] = o
    for o, why in sorted(bad.items()):
        refused.append((o, rename.pop(o), why))
    return rename, refused, candidates, texts, sorted(notes)


def apply_rename(rename, texts):
    if not rename:
        return {}
    pattern = re.compile(r'(?<![\w$])(' + '|'.join(sorted(map(re.escape, rename), key=len, reverse=True))
                         + r')(?![\w$])')
    counts = {}
    for p, text in texts.items():
        pieces = []
        changed = 0
        for kind, piece in lex(text):
            if kind != 'string':
                piece, k = pattern.subn(lambda m: rename[m.group(1)], piece)
                changed += k
            pieces.append(piece)
        if changed:
            new_text = ''.join(pieces)
            write(p, new_text)
            counts[p] = changed
    return counts


# ---------------------------------------------------------------- commands


def cmd_members(args):
    dry = '--dry-run' in args
    paths = cpp_files()
    rename, refused, candidates, texts, notes = plan(paths)
    for old, new in sorted(rename.items()):
        where = candidates[old][0]
        print(f'  {old} -> {new}   ({where[2] or "?"} in {where[0]}:{where[1]})')
    if not dry:
        counts = apply_rename(rename, texts)
        print(f'members: {len(rename)} names renamed, {sum(counts.values())} uses in {len(counts)} files')
    else:
        print(f'members: {len(rename)} names would be renamed')
    for note in notes:
        print(f'  note: {note}')
    for old, new, why in refused:
        print(f'  LEFT ALONE {old} (-> {new}): {why}')
    if refused:
        print(f'members: {len(refused)} names left alone; rename them by hand')
    return 0


def cmd_check(args):
    status = 0
    paths = cpp_files()
    cc = [p for p in tracked_files() if p.endswith('.cc')]
    for p in cc:
        print(f'{p}: C++ sources end in .cpp')
        status = 1
    decls = collect(paths)
    for name, wheres in sorted(decls.members.items()):
        if BAD_MEMBER.match(name):
            for p, line, cls in wheres:
                print(f'{p}:{line}: data member {name} of {cls or "?"}: members are named like {new_name(name)}')
            status = 1
    return status


def cmd_files(args):
    for p in cpp_files():
        print(p)
    return 0


def cmd_rename_refs(args):
    pairs = [a.split('=', 1) for a in args]
    if not pairs:
        return 0
    names = {os.path.basename(o): os.path.basename(n) for o, n in pairs}
    pattern = re.compile(r'(?<![\w.\-])(' + '|'.join(sorted(map(re.escape, names), key=len, reverse=True))
                         + r')(?![\w\-]|\.\w)')
    glob = re.compile(r'(?<=[/\s"(])\*\.cc(?![\w.])')
    changed = []
    for p in tracked_files():
        try:
            text = read(p)
        except (UnicodeDecodeError, IsADirectoryError):
            continue
        if '\0' in text:
            continue
        new = pattern.sub(lambda m: names[m.group(1)], text)
        if os.path.basename(p) == 'CMakeLists.txt' or p.endswith('.cmake'):
            new = glob.sub('*.cpp', new)
            new = dedupe_globs(new)
        if new != text:
            write(p, new)
            changed.append(p)
    for p in changed:
        print(f'  references updated: {p}')
    return 0


def dedupe_globs(text):
    """Drops a repeated pattern inside one file(GLOB ...) call."""
    def one(m):
        seen = set()
        out = []
        for space, word in re.findall(r'(\s*)(\S+)', m.group(0)):
            bare = word.rstrip(')')
            if '*' in bare and bare in seen:
                if word.endswith(')'):
                    out.append(')')
                continue
            seen.add(bare)
            out.append(space + word)
        return ''.join(out)
    return re.sub(r'file\(\s*GLOB(?:_RECURSE)?\b[^)]*\)', one, text)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    cmd, args = sys.argv[1], sys.argv[2:]
    table = {'members': cmd_members, 'check': cmd_check, 'files': cmd_files, 'rename-refs': cmd_rename_refs}
    if cmd not in table:
        print(__doc__)
        return 2
    return table[cmd](args)


if __name__ == '__main__':
    sys.exit(main())
