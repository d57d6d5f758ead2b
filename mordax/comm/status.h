// Status codes: every operation of the serial layer, the modem, the transfer
// protocols and the archive reader leaves its outcome in LastStatus.
// A stored value's base is value % 10000; a code that went through a port's
// error report carries 10000 more (class 1). Decisions always compare the base.
#pragma once
#include <cstdint>
#include <string>

using StatusCode = uint16_t;

// The one status word of the program (not one per port).
extern StatusCode LastStatus;

constexpr StatusCode ecReported = 10000;  // added by the error report

constexpr StatusCode StatusBase(StatusCode code) { return code % 10000; }
constexpr StatusCode StatusClass(StatusCode code) { return code / 10000; }

// The message the user sees for a code (at most 255 characters). Never fails.
std::string StatusText(StatusCode code);

// A DOS error number of the platform as an I/O result of the status table
// (2 file not found, 3 path not found, 5 access denied, 101 disk full, ...).
uint16_t IoResult(int dosError);

// Codes the program raises, named by what they mean.
enum : StatusCode {
  ecOk = 0,
  // file system and input/output
  ecFileNotFound = 2,
  ecPathNotFound = 3,
  ecTooManyFiles = 4,
  ecAccessDenied = 5,
  ecInvalidHandle = 6,
  ecOutOfMemory = 8,
  ecInvalidDrive = 15,
  ecNoMoreFiles = 18,
  ecReadBeyondEof = 100,
  ecDiskFull = 101,
  ecNotAssigned = 102,
  ecFileNotOpen = 103,
  ecNotOpenInput = 104,
  ecNotOpenOutput = 105,
  ecInvalidPackedWindow = 106,
  ecWriteProtected = 150,
  ecUnknownUnit = 151,
  ecDriveNotReady = 152,
  ecUnknownCommand = 153,
  ecDataError = 154,
  ecBadRequestLength = 155,
  ecSeekError = 156,
  ecUnknownMedia = 157,
  ecSectorNotFound = 158,
  ecOutOfPaper = 159,
  ecDeviceWrite = 160,
  ecDeviceRead = 161,
  ecGeneralFailure = 162,
  // port, buffer and waiting
  ecNoPortSlots = 2900,
  ecUartOverrun = 2901,
  ecUartParity = 2902,
  ecUartFraming = 2903,
  ecInt14Transmit = 2910,
  ecInt14Receive = 2911,
  ecBlockShort = 2920,
  ecBufferFull = 2921,
  ecNoChars = 2922,
  ecTimeout = 2923,
  ecStringShort = 2924,
  ecStringLong = 2925,
  ecUserAbort = 2926,
  ecTableFull = 2930,
  ecNoModemCommand = 2931,
  ecEventFile = 2940,
  ecTraceFile = 2941,
  // device layer and programming faults
  ecBadPortNumber = 8900,
  ecOutOfRange = 8901,
  ecPortNotOpen = 8902,
  ecBadBaud = 8903,
  ecProgramming = 8904,
  ecNoDeviceLayer = 8905,
  ecNoUart = 8906,
  ecBadParity = 8907,
  ecNoEndOfList = 8909,
  ecNotBuffered = 8910,
  ecNotSupported = 8911,
  // file transfer
  ecXmodemInit = 9900,
  ecXmodemInitCanceled = 9901,
  ecCancelRequested = 9902,
  ecDuplicateBlock = 9903,
  ecWrongBlock = 9904,
  ecDirNotFound = 9905,
  ecNoMatchingFiles = 9906,
  ecLongPacket = 9907,
  ecEndOfFile = 9908,
  ecHandshake = 9909,
  ecFileRenamed = 9910,
  ecFileExists = 9911,
  ecBadFileSize = 9912,
  ecBadDateTime = 9913,
  ecUnexpectedChar = 9914,
  ecBadCheck = 9915,
  ecNoSearchMask = 9916,
  ecNoFileName = 9917,
  ecAsciiReceive = 9918,
  ecFileRejected = 9919,
  ecTooManyErrors = 9920,
  ecZCrcE = 9925,
  ecZCrcW = 9926,
  ecZCrcQ = 9927,
  ecZCrcG = 9928,
  ecZGarbage = 9929,
  ecZSkipFile = 9930,
  ecZBadPosition = 9931,
  ecZNoSuchFile = 9932,
  ecZNoOverwrite = 9933,
  ecZNoHandshake = 9934,
  // modem answers
  ecModemUnexpected = 9940,
  ecModemConnect = 9941,
  ecModemRing = 9942,
  ecModemNoCarrier = 9943,
  ecModemNoDialtone = 9944,
  ecModemBusy = 9945,
  ecModemNoAnswer = 9947,
  ecModemRinging = 9948,
  ecModemVoice = 9949,
  ecModemError = 9950,
  // archive extraction
  ecUnknownMethod = 9960,
  ecEncrypted = 9961,
  ecBadCrc = 9962,
  ecCannotCreate = 9963,
  ecBadLzh = 9964,
  ecNotLzh = 9965,
  ecNotZip = 9966,
};

// A device read or write error: on a port, its line's device is gone
// (unplugged, its far end closed) and nothing more will come.
constexpr bool IsDeviceFault(StatusCode code) {
  return StatusBase(code) == ecDeviceRead || StatusBase(code) == ecDeviceWrite;
}
