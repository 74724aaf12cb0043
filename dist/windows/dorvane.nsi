; Dorvane's installer for Windows (NSIS 3, 64-bit). tools/windows/package.sh runs makensis with
; VERSION, STAGE (the program's folder as shipped), FILES (the uninstaller's list of those files),
; OUTFILE and ICON.
;
; Installs for the current user only, without administrator rights, into
; %LOCALAPPDATA%\Programs\Dorvane; adds a Start-menu entry that starts Dorvane in that folder
; (where it keeps settings.ini beside dorvane.exe, and the friends list SitesList.txt), registers
; dorvane: links for the user, and an entry in the user's list of installed programs. The
; uninstaller removes what the installer added; the user's settings.ini, friends list and
; presence file stay unless the user ticks "Remove my settings and friends list" (or gives
; /REMOVESETTINGS to a silent uninstall, /S), which also removes the password kept in the
; Credential Manager. Neither goes on while Dorvane runs from the install folder: the user is
; asked to quit it and retry (a silent run gives up).
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"

!define PRODUCT "Dorvane"
!define PUBLISHER "Zelkora"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Dorvane"
!define LINK_KEY "Software\Classes\dorvane"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Dorvane"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright Zelkora"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start Dorvane"
!define MUI_FINISHPAGE_RUN_FUNCTION StartDorvane
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Whether Dorvane runs from $INSTDIR: Windows lets nobody open a running program for writing.
; Sets $R0 to 1 (running) or 0. A copy elsewhere does not count.
!macro RunningCheck UN
Function ${UN}IsRunning
  StrCpy $R0 0
  IfFileExists "$INSTDIR\dorvane.exe" 0 done
    ClearErrors
    FileOpen $R1 "$INSTDIR\dorvane.exe" a
    IfErrors 0 free
      StrCpy $R0 1
      Goto done
    free:
    FileClose $R1
  done:
FunctionEnd

; Asks the user to quit Dorvane until it has ended (Retry) or he gives up (Cancel, and a silent
; run at once): $R0 is 1 when it still runs.
Function ${UN}UntilNotRunning
  retry:
  Call ${UN}IsRunning
  StrCmp $R0 1 0 done
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "Dorvane is running. Quit it (Quit in its menu by the clock, or close its window), then click Retry." \
      /SD IDCANCEL IDRETRY retry
  done:
FunctionEnd
!macroend
!insertmacro RunningCheck ""
!insertmacro RunningCheck "un."

Function DirectoryLeave
  Call UntilNotRunning
  ; Cancel keeps the user on this page.
  StrCmp $R0 1 0 +2
    Abort
FunctionEnd

Function StartDorvane
  ; Started as the Start-menu entry starts it: in its own folder.
  SetOutPath "$INSTDIR"
  Exec '"$INSTDIR\dorvane.exe"'
FunctionEnd

Section "Dorvane" SecProgram
  SectionIn RO
  ; A silent install has no directory page to ask on.
  Call UntilNotRunning
  StrCmp $R0 1 0 +3
    SetErrorLevel 3
    Quit
  SetOutPath "$INSTDIR"
  File /r "${STAGE}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; An empty friends list for the first start (which reports a missing one); the user's own stays.
  IfFileExists "$INSTDIR\SitesList.txt" +3 0
    FileOpen $0 "$INSTDIR\SitesList.txt" w
    FileClose $0

  ; The Start-menu entry; its working folder is the one SetOutPath made current: $INSTDIR.
  CreateShortCut "$SMPROGRAMS\Dorvane.lnk" "$INSTDIR\dorvane.exe" "" "$INSTDIR\dorvane.exe" 0 SW_SHOWNORMAL "" \
                 "Publish your Internet address, see which friends are online and call them"

  ; dorvane: links (invitations) open Dorvane, for this user.
  WriteRegStr HKCU "${LINK_KEY}" "" "URL:Dorvane invitation"
  WriteRegStr HKCU "${LINK_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${LINK_KEY}\DefaultIcon" "" '"$INSTDIR\dorvane.exe",0'
  WriteRegStr HKCU "${LINK_KEY}\shell\open\command" "" '"$INSTDIR\dorvane.exe" "%1"'

  ; The user's list of installed programs.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\dorvane.exe",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "un.Dorvane" UnSecProgram
  SectionIn RO
  !include "${FILES}"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$SMPROGRAMS\Dorvane.lnk"
  DeleteRegKey HKCU "${LINK_KEY}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; Off unless ticked (or /REMOVESETTINGS given).
Section /o "un.Remove my settings and friends list" UnSecSettings
  ; The password in the Credential Manager, where settings.ini names its entry ("{keyring}" and
  ; the entry's id, the credential's target name).
  ReadINIStr $0 "$INSTDIR\settings.ini" "Form1" "JvEditPassword_Text"
  StrCpy $1 $0 9
  StrCmp $1 "{keyring}" 0 +3
    StrCpy $2 $0 "" 9
    System::Call 'advapi32::CredDeleteW(w r2, i 1, i 0) i .r3'
  ; Everything else Dorvane wrote in its folder: settings.ini, SitesList.txt, the presence file.
  SetOutPath "$TEMP"
  RMDir /r "$INSTDIR"
SectionEnd

Section "-un.Folder"
  ; Only when empty: the user's files keep it.
  SetOutPath "$TEMP"
  RMDir "$INSTDIR"
SectionEnd

LangString DESC_UnSecSettings ${LANG_ENGLISH} "settings.ini (your FTP account and choices), SitesList.txt (your friends) and your presence file, in $INSTDIR, and the FTP password in the Credential Manager"
!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecSettings} $(DESC_UnSecSettings)
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END

Function un.onInit
  Call un.UntilNotRunning
  StrCmp $R0 1 0 +3
    SetErrorLevel 3
    Quit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVESETTINGS" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${UnSecSettings}
  ${EndIf}
FunctionEnd
