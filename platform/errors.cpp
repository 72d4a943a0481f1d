/*
 * Translates errno values and resolver results into Windows error numbers, keeps one such number
 * per thread, and turns numbers into English text. The two translators only compute a result; the
 * thread's slot changes through the setters alone, one of which runs errno through the translator
 * first. A typical path is a failed system call, set_last_error_from_errno, then last_error and
 * win32_error_message in the caller: EACCES becomes 5 and then "Access is denied." The slot is not
 * cleared on reading, and the message table also knows numbers the translators never produce,
 * since callers may store any code.
 */
#include "platform/errors.h"

#include <cerrno>
#include <netdb.h>

namespace platform {

// Many errno values may share one result, so the translation cannot be reversed. File and socket
// calls go through the same table, which cannot tell which kind of call failed. Errors that both
// kinds can give, such as EACCES, EBADF, EMFILE and EFAULT, therefore come out as the general
// system numbers 5, 6, 4 and 998, not as 10013, 10009, 10024 and 10014. Code that compares the
// result after a socket call must test for the general numbers.
uint32_t win32_from_errno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    // POSIX also reports ENOENT when a parent directory is missing, so that case gives 2 as well.
    // ERROR_PATH_NOT_FOUND (3) comes only from ENOTDIR, where a component of the path exists but
    // is no directory.
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    // Opening a directory for writing fails with EISDIR, which is grouped here with the permission
    // failures: all three give 5.
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    // The per-process limit (EMFILE) and the system-wide limit (ENFILE) on open files are not told
    // apart.
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    // On Linux EAGAIN has the same value as EWOULDBLOCK, so this case covers both; a separate
    // EAGAIN case would be a duplicate label and would not compile there.
    case EWOULDBLOCK: return WSAEWOULDBLOCK;
    // Gives 80, not ERROR_ALREADY_EXISTS (183). Code that needs 183 for a named object sets it
    // itself, as the named events do.
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPIPE: return ERROR_BROKEN_PIPE;
    // A full disk and an exhausted user quota both give 112; ERROR_HANDLE_DISK_FULL (39) is never
    // produced here.
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY: return ERROR_BUSY;
    // ENOTSUP equals EOPNOTSUPP on Linux and so lands here too. An unsupported socket operation
    // gives 50, not WSAEOPNOTSUPP (10045).
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    // An interrupted call gives 995, not WSAEINTR (10004), so callers that want to retry after a
    // signal should look at errno before translating it.
    case EINTR: return ERROR_OPERATION_ABORTED;
    // errno does not say whether a read or a write failed, so EIO gives 30 for both.
    case EIO: return ERROR_READ_FAULT;
    case ESPIPE: return ERROR_SEEK;
    case EFAULT: return ERROR_NOACCESS;
    // A timeout from errno is 10060. It differs from WAIT_TIMEOUT (258) and ERROR_TIMEOUT (1460),
    // so a test for one does not catch the others.
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ECONNRESET: return WSAECONNRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETDOWN: return WSAENETDOWN;
    case ENETRESET: return WSAENETRESET;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    // A non-blocking connect that is still under way reports EINPROGRESS in POSIX and so gives
    // 10036, while a read or write that would block gives 10035.
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTCONN: return WSAENOTCONN;
    case EISCONN: return WSAEISCONN;
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case ENOBUFS: return WSAENOBUFS;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    // The fallback is non-zero, so an errno without a case still reads as a failure.
    // ERROR_INVALID_PARAMETER can thus mean either EINVAL or an errno this table does not list.
    default: return ERROR_INVALID_PARAMETER;
  }
}

// Takes the return value of the resolver call, not errno: EAI_* codes are a separate number space,
// and passing one to win32_from_errno would give an unrelated error.
uint32_t win32_from_eai(int eai) {
  switch (eai) {
    case 0: return ERROR_SUCCESS;
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    // Kept apart from the permanent EAI_FAIL, so a caller can tell a lookup worth repeating
    // (11002) from one that is not (11003).
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_FAIL: return WSANO_RECOVERY;
#ifdef EAI_NODATA
    // EAI_NODATA is an extension that not every C library exposes, hence the guard. Where it
    // exists, a known name without addresses (11004) stays distinct from an unknown name (11001).
    case EAI_NODATA: return WSANO_DATA;
#endif
    case EAI_FAMILY: return WSAEAFNOSUPPORT;
    case EAI_SOCKTYPE: return WSAEPROTOTYPE;
    case EAI_SERVICE: return WSAEINVAL;
    case EAI_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    // The real cause is in errno, so this must run before another call changes it. With errno at
    // ECONNREFUSED, for example, the result is 10061.
    case EAI_SYSTEM: return win32_from_errno(errno);
    // Unlike the errno fallback, an unlisted resolver code stays in the resolver's own range, as
    // 11003.
    default: return WSANO_RECOVERY;
  }
}

namespace {
// Starts at 0 in each thread. An error set on one thread is invisible to the others, so it has to
// be read on the thread where the call failed.
thread_local uint32_t t_last_error = 0;
}

// Reading leaves the value in place. Not every successful call resets it, so it tells something
// only after a call that is known to set it.
uint32_t last_error() { return t_last_error; }
void set_last_error(uint32_t code) { t_last_error = code; }
// Call it directly after the failing call, before any cleanup such as close or an unlock that
// could overwrite errno.
uint32_t set_last_error_from_errno() { return t_last_error = win32_from_errno(errno); }

// Matches the whole number exactly. An HRESULT that wraps a Windows error is not unpacked:
// E_INVALIDARG is 0x80070057, whose low 16 bits are 87, yet passing it whole finds no case and
// gives the empty text. Two constants with the same value cannot both have a case here.
std::string win32_error_message(uint32_t code) {
  switch (code) {
    case ERROR_SUCCESS: return "The operation completed successfully.";
    case ERROR_INVALID_FUNCTION: return "Incorrect function.";
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND: return "The system cannot find the path specified.";
    case ERROR_TOO_MANY_OPEN_FILES: return "The system cannot open the file.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY: return "Not enough memory resources are available to process this command.";
    case ERROR_INVALID_DATA: return "The data is invalid.";
    case ERROR_OUTOFMEMORY: return "Not enough memory resources are available to complete this operation.";
    case ERROR_WRITE_PROTECT: return "The media is write protected.";
    case ERROR_NOT_READY: return "The device is not ready.";
    case ERROR_SEEK: return "The drive cannot locate a specific area or track on the disk.";
    case ERROR_WRITE_FAULT: return "The system cannot write to the specified device.";
    case ERROR_READ_FAULT: return "The system cannot read from the specified device.";
    case ERROR_SHARING_VIOLATION: return "The process cannot access the file because it is being used by another process.";
    case ERROR_LOCK_VIOLATION: return "The process cannot access the file because another process has locked a portion of the file.";
    case ERROR_HANDLE_EOF: return "Reached the end of the file.";
    case ERROR_HANDLE_DISK_FULL: return "The disk is full.";
    case ERROR_NOT_SUPPORTED: return "The request is not supported.";
    case ERROR_BAD_NETPATH: return "The network path was not found.";
    case ERROR_FILE_EXISTS: return "The file exists.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_BROKEN_PIPE: return "The pipe has been ended.";
    case ERROR_DISK_FULL: return "There is not enough space on the disk.";
    case ERROR_INSUFFICIENT_BUFFER: return "The data area passed to a system call is too small.";
    case ERROR_INVALID_NAME: return "The filename, directory name, or volume label syntax is incorrect.";
    case ERROR_NEGATIVE_SEEK: return "An attempt was made to move the file pointer before the beginning of the file.";
    case ERROR_DIR_NOT_EMPTY: return "The directory is not empty.";
    case ERROR_BUSY: return "The requested resource is in use.";
    case ERROR_ALREADY_EXISTS: return "Cannot create a file when that file already exists.";
    case ERROR_FILENAME_EXCED_RANGE: return "The filename or extension is too long.";
    case ERROR_MORE_DATA: return "More data is available.";
    case WAIT_TIMEOUT: return "The wait operation timed out.";
    case ERROR_NO_MORE_ITEMS: return "No more data is available.";
    case ERROR_DIRECTORY: return "The directory name is invalid.";
    case ERROR_NOT_OWNER: return "Attempt to release mutex not owned by caller.";
    case ERROR_OPERATION_ABORTED: return "The I/O operation has been aborted because of either a thread exit or an application request.";
    case ERROR_IO_PENDING: return "Overlapped I/O operation is in progress.";
    case ERROR_NOACCESS: return "Invalid access to memory location.";
    case ERROR_SERVICE_ALREADY_RUNNING: return "An instance of the service is already running.";
    case ERROR_SERVICE_DISABLED: return "The service cannot be started, either because it is disabled or because it has no enabled devices associated with it.";
    case ERROR_SERVICE_DOES_NOT_EXIST: return "The specified service does not exist as an installed service.";
    case ERROR_SERVICE_CANNOT_ACCEPT_CTRL: return "The service cannot accept control messages at this time.";
    case ERROR_SERVICE_NOT_ACTIVE: return "The service has not been started.";
    case ERROR_SERVICE_MARKED_FOR_DELETE: return "The specified service has been marked for deletion.";
    case ERROR_FAILED_SERVICE_CONTROLLER_CONNECT: return "The service process could not connect to the service controller.";
    case ERROR_SERVICE_REQUEST_TIMEOUT: return "The service did not respond to the start or control request in a timely fashion.";
    case ERROR_SERVICE_EXISTS: return "The specified service already exists.";
    case ERROR_NOT_FOUND: return "Element not found.";
    case ERROR_CANCELLED: return "The operation was canceled by the user.";
    case ERROR_CONNECTION_REFUSED: return "The remote computer refused the network connection.";
    case ERROR_PRIVILEGE_NOT_HELD: return "A required privilege is not held by the client.";
    case ERROR_LOGON_FAILURE: return "The user name or password is incorrect.";
    case ERROR_ACCOUNT_RESTRICTION: return "Account restrictions are preventing this user from signing in.";
    case ERROR_PASSWORD_EXPIRED: return "The specified account password has expired.";
    case ERROR_ACCOUNT_DISABLED: return "This user can't sign in because this account is currently disabled.";
    case ERROR_NONE_MAPPED: return "No mapping between account names and security IDs was done.";
    case ERROR_INVALID_WINDOW_HANDLE: return "Invalid window handle.";
    case ERROR_TIMEOUT: return "This operation returned because the timeout period expired.";
    case RPC_S_INVALID_NET_ADDR: return "The network address is invalid.";
    case RPC_S_SERVER_UNAVAILABLE: return "The RPC server is unavailable.";
    case RPC_S_CALL_FAILED: return "The remote procedure call failed.";
    case ERROR_PASSWORD_MUST_CHANGE: return "The user's password must be changed before signing in.";
    case ERROR_ACCOUNT_LOCKED_OUT: return "The referenced account is currently locked out and may not be logged on to.";
    case WSAEINTR: return "A blocking operation was interrupted by a call to WSACancelBlockingCall.";
    case WSAEBADF: return "The file handle supplied is not valid.";
    case WSAEACCES: return "An attempt was made to access a socket in a way forbidden by its access permissions.";
    case WSAEFAULT: return "The system detected an invalid pointer address in attempting to use a pointer argument in a call.";
    case WSAEINVAL: return "An invalid argument was supplied.";
    case WSAEMFILE: return "Too many open sockets.";
    case WSAEWOULDBLOCK: return "A non-blocking socket operation could not be completed immediately.";
    case WSAEINPROGRESS: return "A blocking operation is currently executing.";
    case WSAEALREADY: return "An operation was attempted on a non-blocking socket that already had an operation in progress.";
    case WSAENOTSOCK: return "An operation was attempted on something that is not a socket.";
    case WSAEDESTADDRREQ: return "A required address was omitted from an operation on a socket.";
    case WSAEMSGSIZE: return "A message sent on a datagram socket was larger than the internal message buffer or some other network limit, or the buffer used to receive a datagram into was smaller than the datagram itself.";
    case WSAEPROTOTYPE: return "A protocol was specified in the socket function call that does not support the semantics of the socket type requested.";
    case WSAENOPROTOOPT: return "An unknown, invalid, or unsupported option or level was specified in a getsockopt or setsockopt call.";
    case WSAEPROTONOSUPPORT: return "The requested protocol has not been configured into the system, or no implementation for it exists.";
    case WSAEOPNOTSUPP: return "The attempted operation is not supported for the type of object referenced.";
    case WSAEAFNOSUPPORT: return "An address incompatible with the requested protocol was used.";
    case WSAEADDRINUSE: return "Only one usage of each socket address (protocol/network address/port) is normally permitted.";
    case WSAEADDRNOTAVAIL: return "The requested address is not valid in its context.";
    case WSAENETDOWN: return "A socket operation encountered a dead network.";
    case WSAENETUNREACH: return "A socket operation was attempted to an unreachable network.";
    case WSAENETRESET: return "The connection has been broken due to keep-alive activity detecting a failure while the operation was in progress.";
    case WSAECONNABORTED: return "An established connection was aborted by the software in your host machine.";
    case WSAECONNRESET: return "An existing connection was forcibly closed by the remote host.";
    case WSAENOBUFS: return "An operation on a socket could not be performed because the system lacked sufficient buffer space or because a queue was full.";
    case WSAEISCONN: return "A connect request was made on an already connected socket.";
    case WSAENOTCONN: return "A request to send or receive data was disallowed because the socket is not connected and (when sending on a datagram socket using a sendto call) no address was supplied.";
    case WSAESHUTDOWN: return "A request to send or receive data was disallowed because the socket had already been shut down in that direction with a previous shutdown call.";
    case WSAETIMEDOUT: return "A connection attempt failed because the connected party did not properly respond after a period of time, or established connection failed because connected host has failed to respond.";
    case WSAECONNREFUSED: return "No connection could be made because the target machine actively refused it.";
    case WSAEHOSTDOWN: return "A socket operation failed because the destination host was down.";
    case WSAEHOSTUNREACH: return "A socket operation was attempted to an unreachable host.";
    case WSAHOST_NOT_FOUND: return "No such host is known.";
    case WSATRY_AGAIN: return "This is usually a temporary error during hostname resolution and means that the local server did not receive a response from an authoritative server.";
    case WSANO_RECOVERY: return "A non-recoverable error occurred during a database lookup.";
    case WSANO_DATA: return "The requested name is valid, but no data of the requested type was found.";
    // An empty result means an unknown number, not success, which has its own text; a caller that
    // shows messages should fall back to printing the number.
    default: return std::string();
  }
}

}  // namespace platform
