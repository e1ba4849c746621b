/*
 * Declares the structs and C functions used to build an offline recogniser, feed it samples and
 * read the result as JSON. The calls run in order: create a recogniser from the configuration,
 * create a stream from the recogniser, accept the waveform, decode, fetch the JSON. Recogniser,
 * stream and JSON each have their own destroy function. C linkage matches functions by name alone,
 * so the linker cannot notice a struct that differs from the library's; member order and types
 * must stay exactly as they are.
 */
#pragma once

// Declarations of the part of the sherpa-onnx 2.0.3 C API that we call. The packages we
// link ship no header, and the 1.13 public header does not match this version: its
// recognizer configuration lacks the CTC FST decoder member at the end, so the library
// would read 16 bytes past a struct declared from it. The layout below is the one the
// library reads (x86-64); the static_asserts pin it and a test checks it against the
// configuration the library prints back with debug on.

#include <cstddef>
#include <cstdint>

extern "C" {

// Two 4-byte members fill 8 bytes, so the model configuration follows at offset 8 without padding.
struct SherpaOnnxFeatureConfig {
    int32_t sample_rate;
    int32_t feature_dim;
};

// These members correspond to the encoder, decoder and joiner entries of `model_file_names`; the
// token file has its place in `tokens` of the enclosing model configuration.
struct SherpaOnnxOfflineTransducerModelConfig {
    const char* encoder;
    const char* decoder;
    const char* joiner;
};

struct SherpaOnnxOfflineParaformerModelConfig {
    const char* model;
};

// Has the same shape as the struct above but its own place: in the model configuration paraformer
// lies at offset 24 and this one at 32. Swapping the two would pass every size check.
struct SherpaOnnxOfflineNemoEncDecCtcModelConfig {
    const char* model;
};

// Four pointers and three 4-byte integers make 44 bytes, padded to 48. Dropping the last integer
// would give 40 and fail the size assertion below.
struct SherpaOnnxOfflineWhisperModelConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    const char* task;
    int32_t tail_paddings;
    int32_t enable_token_timestamps;
    int32_t enable_segment_timestamps;
};

struct SherpaOnnxOfflineTdnnModelConfig {
    const char* model;
};

// Two pointers and an integer take 20 bytes and are padded to 24, which moves every block after it
// in the model configuration.
struct SherpaOnnxOfflineSenseVoiceModelConfig {
    const char* model;
    const char* language;
    int32_t use_itn;
};

struct SherpaOnnxOfflineMoonshineModelConfig {
    const char* preprocessor;
    const char* encoder;
    const char* uncached_decoder;
    const char* cached_decoder;
    const char* merged_decoder;
};

struct SherpaOnnxOfflineFireRedAsrModelConfig {
    const char* encoder;
    const char* decoder;
};

struct SherpaOnnxOfflineDolphinModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineZipformerCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineCanaryModelConfig {
    const char* encoder;
    const char* decoder;
    const char* src_lang;
    const char* tgt_lang;
    int32_t use_pnc;
};

struct SherpaOnnxOfflineWenetCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineOmnilingualAsrCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineMedAsrCtcModelConfig {
    const char* model;
};

// `itn` ends at 76 and `hotwords` needs 8-byte alignment, so 4 bytes of padding lie between them
// and the total is 88.
struct SherpaOnnxOfflineFunASRNanoModelConfig {
    const char* encoder_adaptor;
    const char* llm;
    const char* embedding;
    const char* tokenizer;
    const char* system_prompt;
    const char* user_prompt;
    int32_t max_new_tokens;
    float temperature;
    float top_p;
    int32_t seed;
    const char* language;
    int32_t itn;
    const char* hotwords;
};

struct SherpaOnnxOfflineFireRedAsrCtcModelConfig {
    const char* model;
};

// Five 4-byte members after the four pointers end at 52; padding puts `hotwords` at 56 and the
// size at 64.
struct SherpaOnnxOfflineQwen3AsrModelConfig {
    const char* conv_frontend;
    const char* encoder;
    const char* decoder;
    const char* tokenizer;
    int32_t max_total_len;
    int32_t max_new_tokens;
    float temperature;
    float top_p;
    int32_t seed;
    const char* hotwords;
};

struct SherpaOnnxOfflineCohereTranscribeModelConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    int32_t use_punct;
    int32_t use_itn;
};

// Holds the blocks of all model families side by side, not as a union, so each one takes up space
// whichever is used. A change in the size of one shifts the members after it.
struct SherpaOnnxOfflineModelConfig {
    SherpaOnnxOfflineTransducerModelConfig transducer;
    SherpaOnnxOfflineParaformerModelConfig paraformer;
    SherpaOnnxOfflineNemoEncDecCtcModelConfig nemo_ctc;
    SherpaOnnxOfflineWhisperModelConfig whisper;
    SherpaOnnxOfflineTdnnModelConfig tdnn;
    // General settings sit between the family blocks. The five blocks before this one take 24 + 8
    // + 8 + 48 + 8 bytes, which gives offset 96.
    const char* tokens;
    int32_t num_threads;
    int32_t debug;
    const char* provider;
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
    const char* telespeech_ctc;
    SherpaOnnxOfflineSenseVoiceModelConfig sense_voice;
    SherpaOnnxOfflineMoonshineModelConfig moonshine;
    SherpaOnnxOfflineFireRedAsrModelConfig fire_red_asr;
    SherpaOnnxOfflineDolphinModelConfig dolphin;
    SherpaOnnxOfflineZipformerCtcModelConfig zipformer_ctc;
    SherpaOnnxOfflineCanaryModelConfig canary;
    SherpaOnnxOfflineWenetCtcModelConfig wenet_ctc;
    SherpaOnnxOfflineOmnilingualAsrCtcModelConfig omnilingual;
    SherpaOnnxOfflineMedAsrCtcModelConfig medasr;
    SherpaOnnxOfflineFunASRNanoModelConfig funasr_nano;
    SherpaOnnxOfflineFireRedAsrCtcModelConfig fire_red_asr_ctc;
    SherpaOnnxOfflineQwen3AsrModelConfig qwen3_asr;
    SherpaOnnxOfflineCohereTranscribeModelConfig cohere_transcribe;
};

// The float is followed by 4 bytes of padding, so the struct takes 16 bytes, from 512 to 528 in
// the recogniser configuration.
struct SherpaOnnxOfflineLMConfig {
    const char* model;
    float scale;
};

struct SherpaOnnxHomophoneReplacerConfig {
    const char* dict_dir;
    const char* lexicon;
    const char* rule_fsts;
};

// New in 2.x; not in any public header.
struct SherpaOnnxOfflineCtcFstDecoderConfig {
    // Pointer, integer and padding make the 16 bytes from 608 to 624 at the end of the recogniser
    // configuration.
    const char* graph;
    int32_t max_active;
};

// No member has a default value, so a local variable without an initialiser holds indeterminate
// pointers. Initialise it with `{}` before setting the members in use.
struct SherpaOnnxOfflineRecognizerConfig {
    SherpaOnnxFeatureConfig feat_config;
    SherpaOnnxOfflineModelConfig model_config;
    SherpaOnnxOfflineLMConfig lm_config;
    const char* decoding_method;
    int32_t max_active_paths;
    const char* hotwords_file;
    float hotwords_score;
    const char* rule_fsts;
    const char* rule_fars;
    float blank_penalty;
    SherpaOnnxHomophoneReplacerConfig hr;
    SherpaOnnxOfflineCtcFstDecoderConfig ctc_fst_decoder_config;
};

// Both types stay incomplete: code here can hold pointers to them but cannot create, copy or
// measure the objects, which belong to the library's create and destroy functions.
struct SherpaOnnxOfflineRecognizer;
struct SherpaOnnxOfflineStream;

const SherpaOnnxOfflineRecognizer* SherpaOnnxCreateOfflineRecognizer(
    const SherpaOnnxOfflineRecognizerConfig* config);
void SherpaOnnxDestroyOfflineRecognizer(const SherpaOnnxOfflineRecognizer* recognizer);
const SherpaOnnxOfflineStream* SherpaOnnxCreateOfflineStream(
    const SherpaOnnxOfflineRecognizer* recognizer);
void SherpaOnnxDestroyOfflineStream(const SherpaOnnxOfflineStream* stream);
// `n` counts floats, not bytes, and is 32 bits wide, so a `std::size_t` length has to be narrowed
// by the caller.
void SherpaOnnxAcceptWaveformOffline(const SherpaOnnxOfflineStream* stream, int32_t sample_rate,
                                     const float* samples, int32_t n);
void SherpaOnnxDecodeOfflineStream(const SherpaOnnxOfflineRecognizer* recognizer,
                                   const SherpaOnnxOfflineStream* stream);
// The string belongs to the library's allocator: copy what is needed, then return it through the
// function below, not through `free` or `delete`.
const char* SherpaOnnxGetOfflineStreamResultAsJson(const SherpaOnnxOfflineStream* stream);
void SherpaOnnxDestroyOfflineStreamResultJson(const char* json);
const char* SherpaOnnxGetVersionStr();

}  // extern "C"

#if defined(__x86_64__) || defined(_M_X64)
// These numbers assume 8-byte pointers aligned to 8 bytes, so the checks are limited to x86-64
// builds.
static_assert(sizeof(SherpaOnnxOfflineWhisperModelConfig) == 48);
static_assert(sizeof(SherpaOnnxOfflineFunASRNanoModelConfig) == 88);
static_assert(sizeof(SherpaOnnxOfflineQwen3AsrModelConfig) == 64);
static_assert(sizeof(SherpaOnnxOfflineCohereTranscribeModelConfig) == 32);
// Equals the offset of the last block, 472, plus its 32 bytes.
static_assert(sizeof(SherpaOnnxOfflineModelConfig) == 504);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, tokens) == 96);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, num_threads) == 104);
// `num_threads` and `debug` share one 8-byte slot, so `provider` follows at 112 without padding.
static_assert(offsetof(SherpaOnnxOfflineModelConfig, debug) == 108);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, model_type) == 120);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, cohere_transcribe) == 472);
static_assert(sizeof(SherpaOnnxOfflineRecognizerConfig) == 624);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, model_config) == 8);
// 8 + 504, so a change in the size of the model configuration shows up here too.
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, lm_config) == 512);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, decoding_method) == 528);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, blank_penalty) == 576);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, hr) == 584);
// 0x260 is 608: `hr` starts at 584 and holds three pointers.
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, ctc_fst_decoder_config) == 0x260);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, ctc_fst_decoder_config.max_active) ==
              0x268);
#endif
