// User-visible texts of the protocol, the control model and the internal report.
#pragma once

#include "resources/texts_ui.h"

constexpr char kTextInternalReport[] = "At %ld file %s, val=%ld";
constexpr char16_t kTextDataTransmissionError[] = u"Data transmission error.";
constexpr char16_t kTextBluetoothDriverError[] = u"Bluetooth driver error";
constexpr char kTextUnknownMessage[] = "Message = %ld";
// Display names of the control kinds.
constexpr char16_t kTextTypeText[] = u"Text";
constexpr char16_t kTextTypeButton[] = u"Button";
constexpr char16_t kTextTypeCheckBox[] = u"Check Box";
constexpr char16_t kTextTypeSection[] = u"Section";
constexpr char16_t kTextTypeDateTime[] = u"Date Time";
constexpr char16_t kTextTypeNumber[] = u"Number";
constexpr char16_t kTextTypeNumberNoSpin[] = u"Number (No Spin)";
constexpr char16_t kTextTypeLineChart[] = u"Line Chart";
constexpr char16_t kTextTypeColumnChart[] = u"Column Chart";
constexpr char16_t kTextTypePointsChart[] = u"Points Chart";
constexpr char16_t kTextTypeDataTable[] = u"Data Table";
constexpr char16_t kTextTypePassword[] = u"Password";
constexpr char16_t kTextTypeLoopingList[] = u"Looping List";
constexpr char16_t kTextTypeListNoLoop[] = u"List (No Loop)";
constexpr char16_t kTextTypeListNoSpin[] = u"List (No Spin)";
constexpr char16_t kTextTypeMessage[] = u"Message";
constexpr char16_t kTextTypeBlob[] = u"Blob";
constexpr char16_t kTextTypeFiles[] = u"Files";
constexpr char16_t kTextTypeUnknown[] = u"Unknown";
constexpr char16_t kTextTypeImage[] = u"Image";
