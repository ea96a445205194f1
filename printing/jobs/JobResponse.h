#pragma once
// What a job's caller gets back: the result codes and their texts, the 8-letter
// response id that keys a job's result record, and the JSON reply body.

#include "foundation/XStringA.h"

enum PelorinResult {
    RESULT_READY = 0,
    RESULT_PROGRESS = 1,
    RESULT_SUCCESS = 2,
    RESULT_ERROR = 3,
    RESULT_DUPLICATED = 4,
    RESULT_NOT_FOUND_DEVICE = 5,
    RESULT_ERROR_JSON_DATA = 6,
    RESULT_INVALID_JSON_DATA = 7,
    RESULT_TIMEOUT = 8,
    RESULT_NOT_SUPPORTED_MSR = 9,
    RESULT_COVER_OPEN = 10,
    RESULT_PAPER_EMPTY = 11,
    RESULT_TPH_OVERHEAT = 12,
    RESULT_CUTTER_JAMMED = 13,
    RESULT_PRESENTER_PAPER_IN = 14,
    RESULT_PRESENTER_JAMMED = 15,
    RESULT_PAPER_NEAR_END = 16,
    RESULT_PAPER_TO_BE_TAKEN = 17,
    RESULT_OPEN_FAIL = 18,
    RESULT_PRINTING_LABEL = 19,
    RESULT_RIBBON_END = 20,
    RESULT_GAP_ERROR = 21,
    RESULT_COUNT = 22
};

// The text of a result code ("ready" ... "printer gap error"); "error" outside 0-21.
const char* GetResultText(int result);
// True for the codes that answer a status poll (all of 0-21 except 0, 1, 4 and 9).
bool IsFinalResult(int result);

// Length of a response id.
constexpr int RESPONSE_ID_LENGTH = 8;
// 8 letters A-Z and a-z from the system's random source, drawn again while the
// installed job reporter says the id is already in use.
XStringA MakeResponseID();

// The job reply body: {"RequestID":n,"ResponseID":"..","Result":".."} and, when
// readStatus is not empty, "ReadStatus":[readStatus]. The read-status text is a
// comma-separated list of numbers; anything else is carried as a list of strings so
// the body stays valid JSON. Texts are escaped by the JSON writer.
XStringA MakeResponseBody(const XStringA& readStatus, int result, int requestId, const XStringA& responseId);
