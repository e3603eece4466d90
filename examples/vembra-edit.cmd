@echo off
rem The editor for a mail reader on Windows: give this file as its editor command.
rem
rem Usage: vembra-edit.cmd [OPTION]... FILE
rem
rem It frames the quotes of the reply file FILE with vembra.exe (the one beside this file,
rem or else the one on PATH), handing it the OPTIONs (such as -a), then opens the file in
rem your own editor (EDITOR, or notepad; left unquoted, as it may hold options). If vembra
rem fails, the reply is as the reader wrote it and opens all the same.
setlocal DisableDelayedExpansion
set "arg=%~1"
if not defined arg (
  >&2 echo usage: vembra-edit.cmd [OPTION]... FILE
  exit /b 2
)
rem The last argument is the file.
:last
set "file=%~1"
shift
set "arg=%~1"
if defined arg goto last
set "vembra=%~dp0vembra.exe"
if not exist "%vembra%" set "vembra=vembra.exe"
"%vembra%" %* >nul
if not defined EDITOR set "EDITOR=notepad"
rem In quotes, the file's name stays one argument and its '&', '^' and '%' characters
rem (a Windows name holds no quote); the editor's command is read as a command line.
%EDITOR% "%file%"
