#include "hosts/windows/wasapi_audio.h"

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include "hosts/windows/win_util.h"
#include "util/log.h"

namespace quillmar {
namespace {

using win::ComRef;
using win::CoTaskMem;

// Declared here so no translation unit has to define the GUIDs.
constexpr PROPERTYKEY friendly_name_key = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};
constexpr GUID subtype_pcm = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID subtype_float = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

constexpr const char* gone_text =
    "The requested device is no longer available. For example, it has been unplugged.";
constexpr const char* unsupported_text =
    "The requested stream configuration is not supported by the device.";

std::string backend_error(const char* call, HRESULT hr) {
    if (hr == AUDCLNT_E_DEVICE_INVALIDATED) return gone_text;
    char code[64];
    std::snprintf(code, sizeof code, "%s failed (HRESULT 0x%08lX)", call,
                  static_cast<unsigned long>(hr));
    return std::string("A backend-specific error has occurred: ") + code;
}

Result<ComRef<IMMDeviceEnumerator>> device_enumerator() {
    ComRef<IMMDeviceEnumerator> enumerator;
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                  __uuidof(IMMDeviceEnumerator), enumerator.out_void());
    if (FAILED(hr)) return fail(backend_error("CoCreateInstance(MMDeviceEnumerator)", hr));
    return enumerator;
}

std::optional<std::string> endpoint_id(IMMDevice* device) {
    CoTaskMem<wchar_t> id;
    if (FAILED(device->GetId(id.out())) || !id.get()) return std::nullopt;
    return win::narrow(id.get());
}

std::optional<std::string> friendly_name(IMMDevice* device) {
    ComRef<IPropertyStore> store;
    if (FAILED(device->OpenPropertyStore(STGM_READ, store.out()))) return std::nullopt;
    PROPVARIANT value;
    PropVariantInit(&value);
    std::optional<std::string> name;
    if (SUCCEEDED(store->GetValue(friendly_name_key, &value)) && value.vt == VT_LPWSTR &&
        value.pwszVal)
        name = win::narrow(value.pwszVal);
    PropVariantClear(&value);
    return name;
}

// The shared-mode mix format; null when the client cannot be activated or
// has no format.
struct MixFormat {
    CoTaskMem<WAVEFORMATEX> format;
    HRESULT hr = S_OK;
    const char* call = "";
};

void read_mix_format(IMMDevice* device, ComRef<IAudioClient>& client, MixFormat& mix) {
    mix.hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.out_void());
    mix.call = "IMMDevice::Activate";
    if (FAILED(mix.hr)) return;
    mix.hr = client->GetMixFormat(mix.format.out());
    mix.call = "IAudioClient::GetMixFormat";
}

struct SampleLayout {
    SampleFormat format = SampleFormat::other;
    unsigned bytes = 0;
};

SampleLayout layout_of(const WAVEFORMATEX& format) {
    WORD tag = format.wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= 22) {
        const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
        if (IsEqualGUID(extensible.SubFormat, subtype_float))
            tag = WAVE_FORMAT_IEEE_FLOAT;
        else if (IsEqualGUID(extensible.SubFormat, subtype_pcm))
            tag = WAVE_FORMAT_PCM;
    }
    unsigned bytes = format.wBitsPerSample / 8;
    if (tag == WAVE_FORMAT_IEEE_FLOAT && format.wBitsPerSample == 32) return {SampleFormat::f32, 4};
    if (tag != WAVE_FORMAT_PCM) return {};
    switch (format.wBitsPerSample) {
        case 8:
            return {SampleFormat::u8, 1};
        case 16:
            return {SampleFormat::i16, 2};
        case 24:
            return {SampleFormat::i32, 3};  // packed: read as the top bytes of an int32
        case 32:
            return {SampleFormat::i32, 4};
        default:
            return {SampleFormat::other, bytes};
    }
}

// A device of the list: capture endpoints only, named; `can_capture` when its
// audio client reports a readable mix format.
std::optional<AudioDevice> describe(IMMDevice* device) {
    auto id = endpoint_id(device);
    auto name = friendly_name(device);
    if (!id || !name) return std::nullopt;
    ComRef<IAudioClient> client;
    MixFormat mix;
    read_mix_format(device, client, mix);
    bool readable = SUCCEEDED(mix.hr) && mix.format.get() &&
                    layout_of(*mix.format.get()).format != SampleFormat::other;
    return AudioDevice{*id, *name, readable};
}

Result<ComRef<IMMDevice>> device_by_id(IMMDeviceEnumerator* enumerator, const std::string& id) {
    ComRef<IMMDevice> device;
    std::wstring wide = win::widen(id);
    HRESULT hr = enumerator->GetDevice(wide.c_str(), device.out());
    if (FAILED(hr)) return fail(std::string(gone_text));
    DWORD state = 0;
    if (FAILED(device->GetState(&state)) || state != DEVICE_STATE_ACTIVE)
        return fail(std::string(gone_text));
    return device;
}

// What the capture thread holds of an opened stream.
struct OpenedStream {
    win::Handle ready;
    ComRef<IAudioClient> client;
    ComRef<IAudioCaptureClient> capture;
    SampleLayout layout;
    WORD channels = 0;
    DWORD rate = 0;
};

// 32-bit float samples of `channels` and `rate`, which the audio engine
// converts the device's mix format into.
WAVEFORMATEXTENSIBLE float_format(WORD channels, DWORD rate) {
    WAVEFORMATEXTENSIBLE wanted{};
    wanted.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wanted.Format.nChannels = channels;
    wanted.Format.nSamplesPerSec = rate;
    wanted.Format.wBitsPerSample = 32;
    wanted.Format.nBlockAlign = static_cast<WORD>(4 * channels);
    wanted.Format.nAvgBytesPerSec = wanted.Format.nBlockAlign * rate;
    wanted.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    wanted.Samples.wValidBitsPerSample = 32;
    wanted.SubFormat = subtype_float;
    return wanted;
}

// Opens the device's shared-mode stream, with the ready event it signals.
Status open_stream(OpenedStream& stream, const std::string& device_id, InputConfig config) {
    stream.ready = win::Handle(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!stream.ready.valid())
        return fail(backend_error("CreateEventW", HRESULT_FROM_WIN32(GetLastError())));
    auto enumerator = device_enumerator();
    if (!enumerator) return fail(enumerator.error());
    auto device = device_by_id(enumerator->get(), device_id);
    if (!device) return fail(device.error());
    MixFormat mix;
    read_mix_format(device->get(), stream.client, mix);
    if (FAILED(mix.hr)) return fail(backend_error(mix.call, mix.hr));
    const WAVEFORMATEX& shared = *mix.format.get();
    // The mix format as it is; another rate or channel count is asked as
    // float and converted by the audio engine.
    WAVEFORMATEXTENSIBLE wanted{};
    const WAVEFORMATEX* format = &shared;
    DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
    stream.layout = layout_of(shared);
    if (config.channels != shared.nChannels || config.sample_rate != shared.nSamplesPerSec ||
        stream.layout.format == SampleFormat::other) {
        if (config.channels == 0 || config.sample_rate == 0)
            return fail(std::string(unsupported_text));
        wanted = float_format(config.channels, config.sample_rate);
        format = &wanted.Format;
        flags |= AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
        stream.layout = {SampleFormat::f32, 4};
    }
    stream.channels = format->nChannels;
    stream.rate = format->nSamplesPerSec;
    constexpr REFERENCE_TIME buffer_duration = 1000000;  // 100 ms
    HRESULT hr = stream.client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, buffer_duration, 0,
                                           format, nullptr);
    if (hr == AUDCLNT_E_UNSUPPORTED_FORMAT) return fail(std::string(unsupported_text));
    if (FAILED(hr)) return fail(backend_error("IAudioClient::Initialize", hr));
    hr = stream.client->SetEventHandle(stream.ready.get());
    if (FAILED(hr)) return fail(backend_error("IAudioClient::SetEventHandle", hr));
    hr = stream.client->GetService(__uuidof(IAudioCaptureClient), stream.capture.out_void());
    if (FAILED(hr)) return fail(backend_error("IAudioClient::GetService", hr));
    return {};
}

class WasapiCaptureStream : public CaptureStream {
  public:
    WasapiCaptureStream(AudioDataHandler on_data, AudioErrorHandler on_error)
        : on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

    ~WasapiCaptureStream() override {
        if (stop_.valid()) SetEvent(stop_.get());
        if (thread_.joinable()) thread_.join();
    }

    Status open(const std::string& device_id, const InputConfig& config) {
        stop_ = win::Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        start_ = win::Handle(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        if (!stop_.valid() || !start_.valid())
            return fail(backend_error("CreateEventW", HRESULT_FROM_WIN32(GetLastError())));
        std::promise<Status> opened;
        auto opened_result = opened.get_future();
        thread_ = std::thread([this, device_id, config, opened = std::move(opened)]() mutable {
            run(device_id, config, opened);
        });
        return opened_result.get();
    }

    Status start() override {
        std::lock_guard lock(start_mutex_);
        // The capture thread answers one start only.
        if (start_asked_) return fail("The stream was already started.");
        start_asked_ = true;
        std::promise<Status> started;
        auto result = started.get_future();
        started_promise_ = &started;
        SetEvent(start_.get());
        Status status = result.get();
        started_promise_ = nullptr;
        return status;
    }

  private:
    // The capture thread: opens the stream, waits for start or stop, then
    // hands out packets until stopped or the device fails. Every COM object
    // lives on this thread, in `stream`, and is released on every path.
    void run(const std::string& device_id, InputConfig config, std::promise<Status>& opened) {
        win::ComScope com;
        OpenedStream stream;
        {
            Status status = open_stream(stream, device_id, config);
            bool ok = static_cast<bool>(status);
            opened.set_value(std::move(status));
            if (!ok) return;
        }

        HANDLE before_start[] = {stop_.get(), start_.get()};
        if (WaitForMultipleObjects(2, before_start, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
        HRESULT hr = stream.client->Start();
        started_promise_->set_value(
            FAILED(hr) ? Status(fail(backend_error("IAudioClient::Start", hr))) : Status());
        if (FAILED(hr)) return;

        std::string error = hand_out_packets(stream);
        stream.client->Stop();
        if (!error.empty()) report(error);
    }

    // Until stopped; answers the error text when the device failed first.
    std::string hand_out_packets(OpenedStream& stream) {
        std::vector<float> packet;
        HANDLE waits[] = {stop_.get(), stream.ready.get()};
        for (;;) {
            // A quiet device sends no events: look at it now and then anyway,
            // so that a vanished one is noticed.
            DWORD woke = WaitForMultipleObjects(2, waits, FALSE, 500);
            if (woke == WAIT_OBJECT_0) return {};
            if (woke == WAIT_FAILED)
                return backend_error("WaitForMultipleObjects", HRESULT_FROM_WIN32(GetLastError()));
            for (;;) {
                UINT32 next = 0;
                HRESULT hr = stream.capture->GetNextPacketSize(&next);
                if (FAILED(hr)) return backend_error("IAudioCaptureClient::GetNextPacketSize", hr);
                if (next == 0) break;
                BYTE* data = nullptr;
                UINT32 frames = 0;
                DWORD flags = 0;
                hr = stream.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
                if (FAILED(hr)) return backend_error("IAudioCaptureClient::GetBuffer", hr);
                std::size_t count = static_cast<std::size_t>(frames) * stream.channels;
                if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) || !data)
                    packet.assign(count, 0.0f);
                else
                    wasapi_samples_to_float(stream.layout.format, stream.layout.bytes, data, count,
                                            packet);
                stream.capture->ReleaseBuffer(frames);
                deliver(packet, stream.channels, stream.rate);
            }
        }
    }

    void deliver(const std::vector<float>& packet, std::uint16_t channels,
                 std::uint32_t rate) noexcept {
        if (packet.empty()) return;
        guarded("audio data handler",
                [&] { on_data_(packet.data(), packet.size(), channels, rate); });
    }

    void report(const std::string& text) noexcept {
        guarded("audio error handler", [&] {
            if (on_error_) on_error_(text);
        });
    }

    AudioDataHandler on_data_;
    AudioErrorHandler on_error_;
    win::Handle stop_;
    win::Handle start_;
    std::thread thread_;
    std::mutex start_mutex_;
    std::promise<Status>* started_promise_ = nullptr;
    bool start_asked_ = false;
};

}  // namespace

void wasapi_samples_to_float(SampleFormat format, unsigned bytes_per_sample,
                             const std::uint8_t* data, std::size_t samples,
                             std::vector<float>& out) {
    out.resize(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const std::uint8_t* at = data + i * bytes_per_sample;
        switch (format) {
            case SampleFormat::f32:
                std::memcpy(&out[i], at, 4);
                break;
            case SampleFormat::i16: {
                std::int16_t value;
                std::memcpy(&value, at, 2);
                out[i] = static_cast<float>(value) / 32768.0f;
                break;
            }
            case SampleFormat::i32: {
                // 24-bit samples fill the top three bytes.
                std::uint32_t bits = 0;
                std::memcpy(reinterpret_cast<std::uint8_t*>(&bits) + (4 - bytes_per_sample), at,
                            bytes_per_sample);
                out[i] = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(bits)) /
                                            2147483648.0);
                break;
            }
            case SampleFormat::u8:
                out[i] = (static_cast<float>(*at) - 128.0f) / 128.0f;
                break;
            case SampleFormat::other:
                out[i] = 0.0f;
                break;
        }
    }
}

Result<std::vector<AudioDevice>> WasapiAudioInput::list_input_devices() {
    win::ComScope com;
    auto enumerator = device_enumerator();
    if (!enumerator) return fail(enumerator.error());
    ComRef<IMMDeviceCollection> collection;
    HRESULT hr = (*enumerator)->EnumAudioEndpoints(eAll, DEVICE_STATE_ACTIVE, collection.out());
    if (FAILED(hr)) return fail(backend_error("IMMDeviceEnumerator::EnumAudioEndpoints", hr));
    UINT count = 0;
    hr = collection->GetCount(&count);
    if (FAILED(hr)) return fail(backend_error("IMMDeviceCollection::GetCount", hr));
    std::vector<AudioDevice> devices;
    for (UINT i = 0; i < count; ++i) {
        ComRef<IMMDevice> device;
        if (FAILED(collection->Item(i, device.out()))) continue;
        ComRef<IMMEndpoint> endpoint;
        EDataFlow flow = eRender;
        if (FAILED(device->QueryInterface(__uuidof(IMMEndpoint), endpoint.out_void())) ||
            FAILED(endpoint->GetDataFlow(&flow)) || flow != eCapture)
            continue;
        if (auto described = describe(device.get())) devices.push_back(std::move(*described));
    }
    return devices;
}

std::optional<AudioDevice> WasapiAudioInput::default_input_device() {
    win::ComScope com;
    auto enumerator = device_enumerator();
    if (!enumerator) return std::nullopt;
    ComRef<IMMDevice> device;
    if (FAILED((*enumerator)->GetDefaultAudioEndpoint(eCapture, eConsole, device.out())) || !device)
        return std::nullopt;
    return describe(device.get());
}

Result<InputConfig> WasapiAudioInput::default_input_config(const AudioDevice& device) {
    win::ComScope com;
    auto enumerator = device_enumerator();
    if (!enumerator) return fail(enumerator.error());
    auto endpoint = device_by_id(enumerator->get(), device.id);
    if (!endpoint) return fail(endpoint.error());
    ComRef<IAudioClient> client;
    MixFormat mix;
    read_mix_format(endpoint->get(), client, mix);
    if (FAILED(mix.hr)) return fail(backend_error(mix.call, mix.hr));
    const WAVEFORMATEX& format = *mix.format.get();
    return InputConfig{format.nChannels, format.nSamplesPerSec, layout_of(format).format};
}

Result<std::unique_ptr<CaptureStream>> WasapiAudioInput::build_input_stream(
    const AudioDevice& device, const InputConfig& config, AudioDataHandler on_data,
    AudioErrorHandler on_error) {
    auto stream = std::make_unique<WasapiCaptureStream>(std::move(on_data), std::move(on_error));
    if (auto opened = stream->open(device.id, config); !opened)
        return fail(std::move(opened).error());
    return std::unique_ptr<CaptureStream>(std::move(stream));
}

}  // namespace quillmar
