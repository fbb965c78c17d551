// What a colour profile reads: the space of its numbers and how the numbers it is given are laid
// out. Shared by the public conversions (ColourProfile.h) and their table engine
// (ProfileTables.h), which otherwise know nothing of each other's headers.
#pragma once

// The numbers a profile reads.
enum class ProfileSpace { Rgb, Grey, Cmyk };

// How the numbers a transform reads are laid out.
enum class ProfileInput {
    // B, G, R, A bytes as LoadImage8 gives them: RGB numbers, or grey ones in all three. A CMYK
    // profile reads no such picture (its decode has made colours already).
    Picture8,
    // The file's own samples, no alpha: R, G, B / grey / C, M, Y, K (full ink at the top), one
    // byte each.
    Samples8,
    // The same with 16 bits each, in the machine's byte order.
    Samples16,
    // RGB or grey with 16 bits each and a 16-bit alpha after them (65535 opaque).
    Samples16Alpha,
};
