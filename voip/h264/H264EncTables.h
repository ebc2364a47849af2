#pragma once
// Constant tables of the encoder: the lookup forms it derives from the shared
// syntax tables, the quantisation multipliers, and the encoder's own
// QP-indexed decision and rate tables (index QP - 10). Included only by the
// encoder's sources and tests.
#include "voip/h264/H264SyntaxTables.h"

#include <array>
#include <cstdint>

namespace h264enc {

using h264syntax::kAlpha;
using h264syntax::kBeta;
using h264syntax::kBlkRaster;
using h264syntax::kChromaDcCoeffTokenBits;
using h264syntax::kChromaDcCoeffTokenLen;
using h264syntax::kChromaDcTotalZerosBits;
using h264syntax::kChromaDcTotalZerosLen;
using h264syntax::kChromaQp;
using h264syntax::kCoeffTokenBits;
using h264syntax::kCoeffTokenLen;
using h264syntax::kInterCbpOfCode;
using h264syntax::kIntraCbpOfCode;
using h264syntax::kLevels;
using h264syntax::kRunBeforeBits;
using h264syntax::kRunBeforeLen;
using h264syntax::kTc0;
using h264syntax::kTotalZerosBits;
using h264syntax::kTotalZerosLen;
using h264syntax::kZigzag;
using h264syntax::positionClass;

// The chroma QP of a luma QP, clamped into range first.
constexpr int chromaQp(int qp)
{
    return kChromaQp[qp < 0 ? 0 : qp > 51 ? 51 : qp];
}

// coded_block_pattern: pattern -> code number.
constexpr std::array<uint8_t, 48> invertCbp(const uint8_t (&ofCode)[48])
{
    std::array<uint8_t, 48> code{};
    for (int i = 0; i < 48; ++i) {
        code[ofCode[i]] = uint8_t(i);
    }
    return code;
}
inline constexpr std::array<uint8_t, 48> kIntraCbpCode = invertCbp(kIntraCbpOfCode);
inline constexpr std::array<uint8_t, 48> kInterCbpCode = invertCbp(kInterCbpOfCode);

// Quantisation multipliers (MF) by QP mod 6 and position class.
inline constexpr int32_t kQuantMf[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                                           {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};

// ---- the encoder's own tables, index QP - 10 (QP 10..51) ------------------------------------
// Above QP 40 the rows go on as below it: the lambdas, the Intra 4x4 base cost
// and the skip threshold grow with the quantiser's step (2^(1/6) a step), the
// rest keep QP 40's values. (They were tuned where a call's QP limit of 36
// kept the rate, and jumped beyond: a skip threshold of an 8x8 SAD of 1851 at
// QP 41 left moving pictures standing.)

inline constexpr uint16_t kLambdaMv[] = {13, 14, 15, 15, 16, 17, 18, 20, 21, 23, 24, 28, 32, 37, 41, 45, 53, 62,
                                         70, 79, 87, 105, 123, 140, 158, 176, 195, 214, 234, 253, 272, 305, 343,
                                         385, 432, 485, 544, 611, 685, 769, 864, 969};
inline constexpr uint16_t kLambdaMode[] = {14, 13, 11, 10, 8, 7, 11, 15, 20, 24, 28, 30, 31, 33, 34, 36, 48, 60,
                                           71, 83, 95, 95, 95, 96, 96, 96, 113, 130, 147, 164, 181, 203, 228,
                                           256, 287, 323, 362, 406, 456, 512, 575, 645};
inline constexpr uint16_t kIntra4x4Base[] = {27, 31, 34, 38, 41, 45, 76, 106, 137, 167, 198, 220, 243, 265, 288,
                                             310, 347, 384, 421, 458, 495, 584, 673, 763, 852, 941, 1053, 1165,
                                             1276, 1388, 1500, 1684, 1890, 2121, 2381, 2673, 3000, 3367, 3780,
                                             4243, 4762, 5345};
// Zero from QP 30 to 40: in still noisy scenes intra prediction averages the
// noise away, where a reference hands on the last picture's.
inline constexpr uint16_t kIntra16Penalty[] = {0, 0, 0, 0, 0, 0, 3, 7, 10, 14, 17, 14, 10, 7, 3, 50, 20, 39, 59,
                                               78, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0};
inline constexpr uint16_t kSkipThreshold[] = {45, 45, 45, 44, 44, 44, 40, 37, 33, 30, 26, 32, 38, 45, 51, 57,
                                              58, 58, 59, 59, 60, 66, 73, 79, 86, 92, 95, 98, 100, 103, 106,
                                              119, 134, 150, 168, 189, 212, 238, 267, 300, 337, 378};
constexpr int intra4x4ResidualThreshold(int qp) { return qp < 20 ? 7 : qp < 30 ? 24 : qp < 40 ? 44 : qp < 50 ? 68 : 100; }

inline constexpr uint16_t kRoundP[] = {11665, 12868, 14071, 15273, 16476, 17679, 17740, 17801, 17863, 17924,
                                       17985, 17445, 16904, 16364, 15823, 15283, 15198, 15113, 15027, 14942,
                                       14857, 15667, 16478, 17288, 18099, 18909, 19213, 19517, 19822, 20126,
                                       20430, 20430, 20430, 20430, 20430, 20430, 20430, 20430, 20430, 20430,
                                       20430, 20430};
inline constexpr uint16_t kRoundI[] = {30550, 8845, 14271, 19698, 25124, 30550, 29556, 28562, 27569, 26575,
                                       25581, 25284, 24988, 24691, 24395, 24098, 24116, 24134, 24153, 24171,
                                       24189, 24010, 23832, 23653, 23475, 23296, 23569, 23842, 24115, 24388,
                                       24661, 24661, 24661, 24661, 24661, 24661, 24661, 24661, 24661, 24661,
                                       24661, 24661};
inline constexpr uint16_t kRound1[] = {31878, 33578, 35278, 36978, 38678, 40378, 41471, 42563, 43656, 44748,
                                       45841, 46432, 47024, 47615, 48207, 48798, 49354, 49911, 50467, 51024,
                                       51580, 51580, 51580, 51580, 51580, 51580, 52222, 52864, 53506, 54148,
                                       54790, 54790, 54790, 54790, 54790, 54790, 54790, 54790, 54790, 54790,
                                       54790, 54790};
inline constexpr uint16_t kRound2[] = {45352, 41100, 36848, 32597, 28345, 24093, 25904, 27715, 29525, 31336,
                                       33147, 33429, 33711, 33994, 34276, 34558, 32902, 31246, 29590, 27934,
                                       26278, 26989, 27700, 28412, 29123, 29834, 29038, 28242, 27445, 26649,
                                       25853, 25853, 25853, 25853, 25853, 25853, 25853, 25853, 25853, 25853,
                                       25853, 25853};

// Rate model: bits per macroblock by QP 10..50.
inline constexpr uint16_t kModelP[] = {664, 597, 530, 484, 432, 384, 341, 297, 262, 235, 198, 173, 153, 131,
                                         114, 102, 84,  74,  64,  54,  47,  42,  35,  31,  26,  22,  20,  17,
                                         15,  13,  12,  10,  9,   9,   7,   7,   6,   5,   4,   1,   1};
inline constexpr uint16_t kModelI[] = {1057, 975, 925, 868, 803, 740, 694, 630, 586, 547, 496, 457, 420, 378,
                                         345,  318, 284, 258, 234, 210, 190, 178, 155, 141, 129, 115, 102, 95,
                                         82,   75,  69,  60,  55,  51,  45,  41,  40,  35,  31,  28,  24};

static_assert(std::size(kLambdaMv) == 42);
static_assert(std::size(kLambdaMode) == 42);
static_assert(std::size(kIntra4x4Base) == 42);
static_assert(std::size(kIntra16Penalty) == 42);
static_assert(std::size(kSkipThreshold) == 42);
static_assert(std::size(kRoundP) == 42);
static_assert(std::size(kRoundI) == 42);
static_assert(std::size(kRound1) == 42);
static_assert(std::size(kRound2) == 42);
static_assert(std::size(kModelP) == 41);
static_assert(std::size(kModelI) == 41);

}  // namespace h264enc
