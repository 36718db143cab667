# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# The build's check of the protected-mode stack (stack_check.cmake): the deepest
# chain of calls from dos_start, with a processor exception's dos_exception
# on top of it at its deepest, must fit in the stack the image is linked
# with, less a reserve for the assembly routines and the frames the
# processor pushes. Input: the compiler's stack usage files (-fstack-usage:
# "file:line:column:function<TAB>bytes<TAB>static"), then the image's
# disassembly (objdump -d of its ELF twin). A frame the compiler could not
# bound or a call through a pointer fails the check, as they would leave the
# depth unknown; so does a recursion, unless `passes` bounds it: then every
# function of a cycle counts `passes` times more. Variables: stack (bytes),
# image (its name), passes (0 unless given). Prints the depth; exit status 1
# when it does not fit.
BEGIN {
  FS = "\t"
  reserve = 1024     # the interrupt and exception stubs, real_mode_call
  unknown = 256      # a routine without a usage line (assembly, compiler-rt)
  call_bytes = 4     # the return address of each call
}
FILENAME ~ /\.su$/ {
  name = $1
  sub(/^.*:/, "", name)
  if ($3 != "static") bad[name] = "a frame of " $3 " size"
  if (!(name in frame) || $2 + 0 > frame[name]) frame[name] = $2 + 0
  next
}
/^[0-9a-f]+ <[^>]+>:$/ {
  current = $0
  sub(/^[0-9a-f]+ </, "", current)
  sub(/>:$/, "", current)
  next
}
current != "" && /\t(call|jmp)[lw]? +[0-9a-f]+ <[^>+]+>/ {
  target = $0
  sub(/^.*</, "", target)
  sub(/>.*$/, "", target)
  if (target != current && !((current, target) in edge)) {
    edge[current, target] = 1
    callees[current] = callees[current] " " target
  }
  next
}
current != "" && /\tcall[lw]? +\*/ { if (current in frame) bad[current] = "a call through a pointer" }
function own(f) { return (f in frame ? frame[f] : unknown) + call_bytes }
# The deepest chain from f, each cycle cut where it comes back; the functions
# on a cycle are marked in `cycle`.
function depth(f,    n, i, list, d, most) {
  if (f in done) return done[f]
  if (f in open) {
    if (passes + 0 == 0) failure = "a recursion through " f
    for (i = open[f]; i <= on_path; i++) cycle[path[i]] = 1
    return 0
  }
  if (f in bad) failure = f ": " bad[f]
  path[++on_path] = f
  open[f] = on_path
  most = 0
  n = split(callees[f], list, " ")
  for (i = 1; i <= n; i++) {
    d = depth(list[i])
    if (d > most) most = d
  }
  delete open[f]
  on_path--
  done[f] = own(f) + most
  return done[f]
}
END {
  used = depth("dos_start") + depth("dos_exception") + reserve
  for (f in cycle) used += passes * own(f)
  if (failure != "") {
    printf "%s: the stack's depth is unknown: %s\n", image, failure > "/dev/stderr"
    exit 1
  }
  if (used > stack) {
    printf "%s: the calls need %d bytes of stack, the image has %d\n", image, used,
           stack > "/dev/stderr"
    exit 1
  }
  printf "%s: stack %d of %d bytes\n", image, used, stack
}
