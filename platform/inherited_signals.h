// A program inherits its starter's signal mask and every signal its starter set to SIG_IGN
// (execve keeps both): a test harness thread that blocks signals, a service manager, nohup, a
// shell's background job. take_inherited_signals() undoes what would keep the program from doing
// its work or from ending as asked: it empties the signal mask, puts SIGTERM and SIGCHLD back at
// their defaults when they were ignored (a stop must end the program, and with SIGCHLD ignored the
// kernel reaps children itself, so no child's exit code could be read), and sets SIGPIPE as
// ignore_broken_pipes() does. SIGINT and SIGHUP stay ignored when the starter ignored them: that is
// what nohup and a background job ask for. Every program calls it first thing in main, before it
// starts a thread; the program blocks what it takes with sigwait afterwards.
#pragma once

namespace platform {

void take_inherited_signals();

}  // namespace platform
