#pragma once
// Constructor tags of the vector library. A tag only chooses a constructor:
// an `Axis` value is an element index, and a `ZeroOrOne` or `Block` value is
// read as an unsigned integer whose float value fills the object (so the
// tag 1 fills with 1.0, the tag 0 with 0.0).
// Threads: plain values.

/// Element index for the unit-vector constructors.
enum Axis : int { kVlAxisX = 0, kVlAxisY = 1, kVlAxisZ = 2, kVlAxisW = 3 };

/// Fill value 0 or 1 (zero or identity constructors).
enum ZeroOrOne : unsigned { kVlZero = 0, kVlOne = 1 };

/// Fill value for block constructors.
enum Block : unsigned { kVlBlockZero = 0, kVlBlockOne = 1 };
