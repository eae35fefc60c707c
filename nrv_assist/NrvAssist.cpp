// Sub-command handlers of nrv_assist.
