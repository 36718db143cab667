// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Values of ONEBIT_MACHINE, accepted with the figures they give and refused,
// for the machine model's tests and the fuzzer of its reader.
#pragma once

#include <cstdint>

// A value the reader accepts (null: unset) and the machine it gives.
struct machine_value_case {
  const char* value;
  const char* name;
  double mhz;
  int32_t loop, bit, flag, port_ns;
};

inline const machine_value_case accepted_machine_values[] = {
    {nullptr, "modern", 3000, 1, 10, 5, 1000},
    {"", "modern", 3000, 1, 10, 5, 1000},
    {"386dx-33", "386dx-33", 33.333, 14, 158, 3, 1000},
    {"486dx2-66", "486dx2-66", 66.667, 5, 70, 5, 1000},
    {"pentium-133", "pentium-133", 133.333, 2, 35, 7, 1000},
    {"modern", "modern", 3000, 1, 10, 5, 1000},
    {"mhz=100,loop=2,port_ns=900", "mhz=100,loop=2,port_ns=900", 100, 2, 10, 5, 900},
    // Any order, the optional figures, decimals, the ranges' ends.
    {"port_ns=0,bit=0,flag=0,loop=1000,mhz=4.77", "port_ns=0,bit=0,flag=0,loop=1000,mhz=4.77", 4.77,
     1000, 0, 0, 0},
    // Leading zeros, however many.
    {"mhz=0000100.5,loop=0000002,port_ns=00000001,flag=0001",
     "mhz=0000100.5,loop=0000002,port_ns=00000001,flag=0001", 100.5, 2, 10, 1, 1},
    {"mhz=100000,loop=1,port_ns=1000000,bit=100000,flag=100000",
     "mhz=100000,loop=1,port_ns=1000000,bit=100000,flag=100000", 100000, 1, 100000, 100000,
     1000000},
};

// Values the reader refuses: names near the presets', figures missing,
// repeated, unknown, out of their ranges or not plain decimals, a wrong
// separator, bytes no terminal shows, and explicit figures too long to keep.
inline const char* const refused_machine_values[] = {
    "386",
    "Modern",
    "modern ",
    "pentium",
    "mhz=100",
    "mhz=100,loop=2",
    "mhz=0,loop=2,port_ns=900",
    "mhz=100000.001,loop=2,port_ns=900",
    "mhz=100,loop=0,port_ns=900",
    "mhz=100,loop=1001,port_ns=900",
    "mhz=100,loop=2,port_ns=-1",
    "mhz=100,loop=2,port_ns=1000001",
    "mhz=1e3,loop=2,port_ns=9",
    "mhz=100.,loop=2,port_ns=9",
    "mhz=.5,loop=2,port_ns=9",
    "mhz=1.2345,loop=2,port_ns=9",
    "mhz=100,loop=2,port_ns=9,",
    ",mhz=100,loop=2,port_ns=9",
    "mhz=100,,loop=2,port_ns=9",
    "mhz=100,loop=2,loop=3,port_ns=9",
    "mhz=100,loop=2,port_ns=9,x=1",
    "mhz=100,loop=+2,port_ns=9",
    "mhz=100,loop= 2,port_ns=9",
    "mhz=100,loop=2,port_ns=99999999",
    "mhz=100,loop=2,port_ns=9,bit=100001",
    "MHZ=100,loop=2,port_ns=9",
    "mhz=100;loop=2;port_ns=9",
    "\n\x01\xff",
    "mhz=100,loop=2,port_ns=9,bit=1,flag=1,xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
};
