// The audio route of the device, from ".audio_output" in the content folder.
#pragma once

#include <QObject>

namespace AudioOutputs {
Q_NAMESPACE
enum AudioOutput { Analog = 0, HDMI = 1 };
Q_ENUM_NS(AudioOutput)
} // namespace AudioOutputs

using AudioOutput = AudioOutputs::AudioOutput;
