from sealwrights_cli import main

raise SystemExit(main())
