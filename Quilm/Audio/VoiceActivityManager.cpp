/*
 * Decides whether blocks of audio hold speech, using either an injected provider or the built-in
 * Silero detector on audio resampled to 16 kHz. Single blocks go through judge(), whose result
 * detectSpeech(), updateSpeakerActivity() and shouldTranscribeMicrophone() each turn into a
 * decision of their own. The detectSpeech() overload with a source instead gathers samples per
 * stream in m_streams and judges whole windows. System audio passed to updateSpeakerActivity()
 * feeds the echo reference and the hangover that shouldTranscribeMicrophone() reads, so it has to
 * arrive before the microphone block it is compared with. No detector runs on a block until
 * initialize() has succeeded.
 */
#include "VoiceActivityManager.h"

#include "AppLogger.h"
#include "AudioResampler.h"
#include "SileroVADDetector.h"

VoiceActivityManager::VoiceActivityManager(QObject *parent)
    : QObject(parent)
{
}

VoiceActivityManager::VoiceActivityManager(std::shared_ptr<VADProviding> vadProvider,
                                           std::optional<EchoCorrelationDetector> echoDetector, QObject *parent)
    : QObject(parent)
    , m_vadProvider(std::move(vadProvider))
    , m_echoDetector(echoDetector.value_or(EchoCorrelationDetector()))
{
}

// Defined here because the header only forward-declares SileroVADDetector, and the unique_ptr
// members need the complete type to destroy it.
VoiceActivityManager::~VoiceActivityManager() = default;

bool VoiceActivityManager::initialize(QString *error)
{
    if (m_isInitialized)
        return true;
    QString failure;
    bool loaded = false;
    if (m_vadProvider) {
        loaded = m_vadProvider->initialize(&failure);
    } else {
        // This instance serves the single-block decisions; the streams keep separate ones so that
        // their running state is not mixed with unrelated blocks.
        m_vadDetector = SileroVADDetector::create(&failure);
        loaded = m_vadDetector != nullptr;
        // Each live stream gets a detector of its own, loaded now rather than at its first block.
        for (StreamState &stream : m_streams) {
            // A failure here does not fail initialize(): the pointer stays null and detectSpeech()
            // tries again when that stream has a whole window.
            if (loaded && !stream.detector)
                stream.detector = SileroVADDetector::create();
        }
    }
    if (!loaded) {
        if (failure.isEmpty())
            failure = QStringLiteral("voice activity detector failed to initialise");
        qCWarning(AppLogger::audio).noquote() << QStringLiteral("VAD load failed: %1").arg(failure);
        if (error)
            *error = failure;
        return false;
    }
    // Set only after a successful load, so a failed call can be repeated while a later call after
    // success returns at once.
    m_isInitialized = true;
    Q_EMIT isInitializedChanged();
    qCInfo(AppLogger::audio).noquote() << QStringLiteral("VAD model loaded");
    return true;
}

// Folds resampling and detection into one result, leaving each caller to choose what a missing,
// failing or empty outcome means. Callers must check kind before probability() or error(), since
// std::get throws when the other alternative is held.
VoiceActivityManager::Judgement VoiceActivityManager::judge(const QVector<float> &samples, double sampleRate)
{
    Judgement judgement;
    // The default kind is NotLoaded, so the untouched result already says why nothing was judged.
    if (!m_isInitialized)
        return judgement;
    judgement.resampled = resampleForVAD(samples, sampleRate);
    if (judgement.resampled.isEmpty()) {
        judgement.kind = Judgement::Empty;
        return judgement;
    }
    judgement.outcome = processVAD(judgement.resampled);
    judgement.kind = std::holds_alternative<float>(judgement.outcome) ? Judgement::Judged : Judgement::Failed;
    return judgement;
}

bool VoiceActivityManager::detectSpeech(const QVector<float> &samples, double sampleRate)
{
    const Judgement judgement = judge(samples, sampleRate);
    switch (judgement.kind) {
    case Judgement::Judged:
        // The comparison is strict: exactly 0.6 counts as silence. A probability of 0.7 is speech
        // here but not for the microphone decision, which needs more than 0.75.
        return judgement.probability() > speechThreshold;
    case Judgement::Empty:
        return false;
    case Judgement::NotLoaded:
    case Judgement::Failed:
        break;
    }
    return true; // no detector, or a failing one, must not silence transcription
}

bool VoiceActivityManager::detectSpeech(const QVector<float> &samples, double sampleRate, AudioSource source)
{
    if (!m_isInitialized)
        return true;
    // The speaker has slot 1 and any other source slot 0, so the two streams never share samples
    // or detector state.
    StreamState &stream = m_streams[source == AudioSource::Speaker ? 1 : 0];
    stream.pending += resampleForVAD(samples, sampleRate);
    // Rounds down to whole windows. With 512-sample windows, 1200 pending samples give 1200 % 512
    // = 176, so 1024 are judged now and 176 wait for the next block.
    const qsizetype whole = stream.pending.size() - stream.pending.size() % SileroVADDetector::windowSize;
    if (whole > 0) {
        const QVector<float> windows = stream.pending.first(whole);
        // Removed before the detector runs, so samples are handed over once even if it fails, and
        // less than one window stays behind.
        stream.pending.remove(0, whole);
        std::optional<float> probability;
        if (m_vadProvider) {
            const auto result = m_vadProvider->processContinuing(static_cast<int>(source), windows);
            if (const VADResult *r = std::get_if<VADResult>(&result))
                probability = r->probability;
        } else {
            if (!stream.detector)
                stream.detector = SileroVADDetector::create();
            if (stream.detector) {
                if (const auto probabilities = stream.detector->processContinuing(windows.constData(), windows.size()); probabilities && !probabilities->isEmpty())
                    probability = probabilities->last();
            }
        }
        // Leaves before newest is updated, so a later block that completes no window still falls
        // back on the last successful verdict.
        if (!probability)
            return true; // a failing detector must not silence transcription
        stream.newest = probability;
    }
    // A block that completed no window repeats the stream's previous verdict, or counts as silence
    // when there is none yet.
    return stream.newest && *stream.newest > speechThreshold;
}

// Leftover samples, last verdict and detector state are cleared together, since any of them would
// carry old audio into the new stream. The detectors themselves are kept, so nothing is loaded
// again. The echo reference and the speaker hangover are not touched.
void VoiceActivityManager::resetStreams()
{
    for (StreamState &stream : m_streams) {
        stream.pending.clear();
        stream.newest.reset();
        if (stream.detector)
            stream.detector->resetState();
    }
    if (m_vadProvider)
        m_vadProvider->resetStreams();
}

bool VoiceActivityManager::updateSpeakerActivity(const QVector<float> &samples, double sampleRate)
{
    const Judgement judgement = judge(samples, sampleRate);
    if (judgement.kind == Judgement::NotLoaded || judgement.kind == Judgement::Empty)
        return false;
    // Stored before the failure check, so the echo test has this audio as its reference even when
    // the detector could not judge it.
    m_echoDetector.storeSpeakerAudio(judgement.resampled);
    if (judgement.kind == Judgement::Failed) {
        qCWarning(AppLogger::audio).noquote() << QStringLiteral("VAD speaker error: %1").arg(vadErrorName(judgement.error()));
        return false;
    }
    const bool active = judgement.probability() > speechThreshold;
    setSpeakerSpeechActive(active);
    // Renewed by every active block, so the hangover runs from the last speech heard and not from
    // its beginning.
    if (active)
        m_lastSpeakerSpeechTime = QDateTime::currentDateTime();
    return active;
}

bool VoiceActivityManager::shouldTranscribeMicrophone(const QVector<float> &samples, double sampleRate)
{
    const Judgement judgement = judge(samples, sampleRate);
    switch (judgement.kind) {
    case Judgement::NotLoaded:
        return true;
    case Judgement::Empty:
        return false;
    case Judgement::Failed:
        qCWarning(AppLogger::audio).noquote() << QStringLiteral("VAD mic error: %1").arg(vadErrorName(judgement.error()));
        return true;
    case Judgement::Judged:
        break;
    }
    const bool active = judgement.probability() > microphoneSpeechThreshold;
    // Records the threshold result before the echo test, so micSpeechActive can be true while this
    // method returns false for an echo.
    setMicSpeechActive(active);
    // Echo is tested only while system speech is active or has just ended. Within that time a
    // silent microphone block skips the test, as the left operand already decides.
    if (withinSpeakerHangover())
        return active && !m_echoDetector.isMicrophoneEcho(judgement.resampled);
    return active;
}

QString VoiceActivityManager::statusDescription() const
{
    if (!m_isInitialized)
        return QStringLiteral("VAD: Not initialized");
    const auto text = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    // "XCORR" stands while the echo test applies to microphone blocks, "VAD" while the threshold
    // alone decides.
    return QStringLiteral("%1: mic=%2, speaker=%3")
        .arg(withinSpeakerHangover() ? QStringLiteral("XCORR") : QStringLiteral("VAD"), text(m_micSpeechActive),
             text(m_speakerSpeechActive));
}

// Returns the probability or the error as a value, whichever detector is in use, so judge() can
// tell the two apart by the alternative held.
std::variant<float, VADError> VoiceActivityManager::processVAD(const QVector<float> &samples)
{
    if (m_vadProvider) {
        const auto result = m_vadProvider->process(samples);
        if (const VADResult *r = std::get_if<VADResult>(&result))
            return r->probability;
        return std::get<VADError>(result);
    }
    if (!m_vadDetector)
        return VADError::ModelNotLoaded;
    return m_vadDetector->firstWindowProbability(samples);
}

QVector<float> VoiceActivityManager::resampleForVAD(const QVector<float> &samples, double sampleRate)
{
    return AudioResampler::resample(samples, sampleRate, vadSampleRate);
}

// True during system speech and for less than hangoverDuration after its last active block: 800 ms
// later is still inside, exactly 1000 ms is outside. Without any speaker speech so far it is
// false.
bool VoiceActivityManager::withinSpeakerHangover() const
{
    if (m_speakerSpeechActive)
        return true;
    return m_lastSpeakerSpeechTime
        && m_lastSpeakerSpeechTime->msecsTo(QDateTime::currentDateTime()) < static_cast<qint64>(hangoverDuration * 1000.0);
}

// Emits only on a real change, so bindings are not re-evaluated for every block;
// setSpeakerSpeechActive() works the same way.
void VoiceActivityManager::setMicSpeechActive(bool active)
{
    if (active == m_micSpeechActive)
        return;
    m_micSpeechActive = active;
    Q_EMIT micSpeechActiveChanged();
}

void VoiceActivityManager::setSpeakerSpeechActive(bool active)
{
    if (active == m_speakerSpeechActive)
        return;
    m_speakerSpeechActive = active;
    Q_EMIT speakerSpeechActiveChanged();
}
