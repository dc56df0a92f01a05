// SPDX-License-Identifier: GPL-3.0-or-later
#include "RomBanks.h"

namespace pfm
{

// One display name for each factory voice, indexed by voice number 0 to 99, as the trailing
// comments show. The array holds exactly 100 entries, so any index outside that range reads past
// its end.
const std::array<const char*, 100> factoryVoiceNames { {
    "Synth Brass",         // 0
    "Jazz Organ",          // 1
    "Pipe Organ 1",        // 2
    "Piano 1",             // 3
    "Harpsichord 1",       // 4
    "Electric Piano 1",    // 5
    "Celesta",             // 6
    "Vibraphone",          // 7
    "Marimba 1",           // 8
    "Steel Drum 1",        // 9
    "Violin 1",            // 10
    "Cello",               // 11
    "Jazz Guitar",         // 12
    "Rock Guitar 1",       // 13
    "Wood Bass 1",         // 14
    "Trumpet",             // 15
    "Trombone",            // 16
    "Horn",                // 17
    "Soprano Sax",         // 18
    "Clarinet",            // 19
    "Flute",               // 20
    "Oboe",                // 21
    "Harmonica",           // 22
    "Whistle",             // 23
    "Music Box",           // 24
    "Honky-Tonk Piano",    // 25
    "Toy Piano",           // 26
    "Transistor Organ",    // 27
    "Tremolo Organ",       // 28
    "Small Church Organ",  // 29
    "Funky Clavi",         // 30
    "Accordion",           // 31
    "Glockenspiel",        // 32
    "Hawaiian Guitar",     // 33
    "Banjo",               // 34
    "Bowed Bass",          // 35
    "Acoustic Guitar",     // 36
    "Harp",                // 37
    "Picked Bass",         // 38
    "Slap Bass",           // 39
    "Ukulele",             // 40
    "Strings",             // 41
    "Alpenhorn",           // 42
    "Bagpipe",             // 43
    "Mute Trumpet",        // 44
    "Tenor Sax",           // 45
    "Jug",                 // 46
    "Panflute",            // 47
    "Ice Block",           // 48
    "Reed Organ",          // 49
    "Electronic Organ",    // 50
    "Pipe Organ 2",        // 51
    "Piano 2",             // 52
    "Harpsichord 2",       // 53
    "Electric Piano 2",    // 54
    "Glass Celesta",       // 55
    "Bandoneon",           // 56
    "Street Organ",        // 57
    "Synth Bass",          // 58
    "Marimba 2",           // 59
    "Steel Drum 2",        // 60
    "Chimes",              // 61
    "Tubular Bells",       // 62
    "Hand Bell",           // 63
    "Carillon",            // 64
    "Synth Tom",           // 65
    "Timpani",             // 66
    "Violin 2",            // 67
    "Mute Guitar",         // 68
    "Tremolo Guitar",      // 69
    "Rock Guitar 2",       // 70
    "Pedal Steel Guitar",  // 71
    "12String Guitar",     // 72
    "Classic Guitar",      // 73
    "Mandolin",            // 74
    "Sitar",               // 75
    "Koto",                // 76
    "Shamisen",            // 77
    "Jamisen",             // 78
    "Mute Bass",           // 79
    "Electric Bass",       // 80
    "Wood Bass 2",         // 81
    "Electric Trumpet",    // 82
    "Wow Trumpet",         // 83
    "Tuba",                // 84
    "Alto Sax",            // 85
    "Bass Clarinet",       // 86
    "Bassoon",             // 87
    "Recorder",            // 88
    "Ocarina",             // 89
    "Piccolo",             // 90
    "Samba Whistle",       // 91
    "Brass Ensemble",      // 92
    "Woodwind Ensemble",   // 93
    "Human Voice 1",       // 94
    "Human Voice 2",       // 95
    "Human Chorus",        // 96
    "Kazoo",               // 97
    "Musical Saw",         // 98
    "Sine Wave",           // 99
} };

// This equals the 100-entry length of both technoVoiceNames and technoVoiceFlags, so one count
// bounds an index into either table.
const std::int32_t technoVoiceCount = 100;

// One name for each techno voice, indexed 0 to 99. Index i here and index i in technoVoiceFlags
// describe the same voice, so both arrays must keep the same order and length.
const std::array<const char*, 100> technoVoiceNames { {
    "LATELY STYLE",    // 0
    "ACID FM",         // 1
    "ACID SQUARE",     // 2
    "REESE FM",        // 3
    "ELECTRO BASS",    // 4
    "WAH BASS",        // 5
    "DIRTY WOBBLE",    // 6
    "CRUNCH BASS",     // 7
    "PHASE BASS",      // 8
    "SNAP BASS",       // 9
    "GROWL OCT DOWN",  // 10
    "GRIT 3-2 BASS",   // 11
    "SWELL BASS",      // 12
    "OVERMOD BASS",    // 13
    "PULSE ACID",      // 14
    "CLANK BASS",      // 15
    "VOWEL BASS",      // 16
    "STAIR BASS",      // 17
    "OPLL BASS",       // 18
    "FM BRASS HIT",    // 19
    "CRUNCH STAB",     // 20
    "FIFTH STAB",      // 21
    "RASP STAB",       // 22
    "CLANG STAB",      // 23
    "RAVE STAB",       // 24
    "BUZZ BLIPP",      // 25
    "SIX FIVE STAB",   // 26
    "SYNBAL DRONE",    // 27
    "SYN12 STAB",      // 28
    "NINE ONE STAB",   // 29
    "BRASSY DOODAD",   // 30
    "DIVE STAB",       // 31
    "INDUSTRIAL HIT",  // 32
    "SCRAP METAL",     // 33
    "TREMOLO STAB",    // 34
    "SWELL STAB",      // 35
    "HOLLOW STAB",     // 36
    "TIN HIT",         // 37
    "FM PLUCK",        // 38
    "TINE PLUCK",      // 39
    "16BIT PLUCK",     // 40
    "BITE PLUCK",      // 41
    "FORMANT PLUCK",   // 42
    "SCI PING",        // 43
    "CHORUS PLUCK",    // 44
    "RING PLUCK",      // 45
    "DRIFT PLUCK",     // 46
    "VRC7 BUZZ",       // 47
    "FM BELL",         // 48
    "TUBE BELL",       // 49
    "CRYSTAL",         // 50
    "CLANG BELL",      // 51
    "BONG",            // 52
    "EXP CLANG",       // 53
    "JAVA METAL",      // 54
    "SEVEN TWO",       // 55
    "DARK BELL",       // 56
    "NOISE SNARE",     // 57
    "FM COWBELL",      // 58
    "SAW LEAD",        // 59
    "SQUARE LEAD",     // 60
    "SCREAM LEAD",     // 61
    "BLURB",           // 62
    "VUZ SCREAM",      // 63
    "SUDSY LEAD",      // 64
    "WUZZLE LEAD",     // 65
    "SQUARE BUZZ",     // 66
    "OVERDRIVE LEAD",  // 67
    "HOOVA",           // 68
    "OVERMOD LEAD",    // 69
    "6-1 LEAD",        // 70
    "HOOVER-ISH",      // 71
    "RING LEAD",       // 72
    "ZAP LEAD",        // 73
    "MID HARSH LEAD",  // 74
    "DARK DRONE",      // 75
    "METAL PAD",       // 76
    "FANTA PAD",       // 77
    "LOW SWELL",       // 78
    "SCIFI PAD",       // 79
    "SWEEP PAD",       // 80
    "EERIE DRONE",     // 81
    "STAIR DRONE",     // 82
    "PORTA SWELL",     // 83
    "LUOLA",           // 84
    "ROBOT VOWEL",     // 85
    "SHIMMER",         // 86
    "SYNBAL",          // 87
    "NOISE RISER",     // 88
    "ROBOT WARBLE",    // 89
    "INDEX SWELL",     // 90
    "DISTORT SWELL",   // 91
    "LOOSE SPRING",    // 92
    "SPACE RING",      // 93
    "ZORF",            // 94
    "LASER ZAP",       // 95
    "STATIC STORM",    // 96
    "RISING METAL",    // 97
    "GLITCH CHIRP",    // 98
    "UFO",             // 99
} };

// Bit 0 reverb, bit 1 portamento, bits 2-3 sub-oscillator octaves.
const std::array<std::uint8_t, 100> technoVoiceFlags { {
    4, 4, 4, 4, 4, 4, 4, 4, 6, 4, // 0-9
    4, 4, 4, 6, 6, 4, 4, 4, 4, 0, // 10-19
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 20-29
    0, 0, 0, 1, 0, 0, 0, 0, 0, 0, // 30-39
    0, 0, 0, 1, 0, 0, 0, 0, 0, 0, // 40-49
    0, 0, 1, 1, 1, 1, 0, 0, 0, 0, // 50-59
    0, 0, 0, 2, 0, 0, 0, 0, 2, 2, // 60-69
    2, 2, 0, 2, 0, 0, 0, 0, 0, 1, // 70-79
    1, 1, 1, 2, 0, 0, 0, 0, 0, 0, // 80-89
    0, 0, 0, 0, 0, 0, 1, 1, 0, 1, // 90-99
} };

} // namespace pfm
